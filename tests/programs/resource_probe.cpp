// Reads resources back the way Windows programs do, for the packer's
// end-to-end tests (never shipped). Prints one JSON object.
//   resource_probe own TYPE ID [TYPE ID ...]
//       FindResourceA/SizeofResource/LoadResource in this program's own
//       module, as the launcher looks up its attached data
//   resource_probe version EXE
//       GetFileVersionInfoW and VerQueryValueW: the fixed versions, the
//       translation and the usual StringFileInfo texts
//   resource_probe icon EXE
//       ExtractIconExW: how many icons Explorer would find, and the size
//       of the first large one
//   resource_probe manifest EXE
//       the application manifest (RT_MANIFEST 1) as Windows loads it from
//       EXE mapped as data: its bytes as text (Latin-1 units), or null
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "json_text.h"

// FNV-1a over the resource bytes: enough to tell contents apart.
static unsigned long long fingerprint(const unsigned char* data, DWORD size)
{
    // The 64-bit FNV offset basis is the starting hash, so a zero-size resource fingerprints to
    // this value unchanged.
    unsigned long long hash = 14695981039346656037ull;
    for (DWORD i = 0; i < size; i++) {
        // Xor comes before the multiply, which makes this FNV-1a. The product wraps modulo 2^64
        // because the type is unsigned.
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

static int own_resources(int argc, wchar_t** argv)
{
    printf("{");
    // Arguments are read as TYPE ID pairs starting at argv[2], and a trailing unpaired argument is
    // skipped. For example, "own 10 5 10" prints only the key "10/5".
    for (int i = 2; i + 1 < argc; i += 2) {
        // _wtoi yields 0 for text that is not a number, so such arguments are looked up as type or
        // id 0.
        int type = _wtoi(argv[i]);
        int id = _wtoi(argv[i + 1]);
        // A separator is printed before every entry except the first, so a pair that prints null
        // still keeps the commas right.
        printf("%s\"%d/%d\": ", i > 2 ? ", " : "", type, id);
        // The NULL module means the running executable itself. MAKEINTRESOURCEA makes both values
        // integer identifiers rather than names.
        HRSRC found = FindResourceA(NULL, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
        if (found == NULL) {
            printf("null");
            continue;
        }
        DWORD size = SizeofResource(NULL, found);
        // If the data cannot be locked, the size is still reported but the fingerprint prints as
        // sixteen zeros.
        const unsigned char* data = (const unsigned char*)LockResource(LoadResource(NULL, found));
        printf("{\"size\": %lu, \"fnv1a\": \"%016llx\"}", (unsigned long)size,
               data ? fingerprint(data, size) : 0ull);
    }
    printf("}\n");
    return 0;
}

static int version(const wchar_t* path)
{
    DWORD ignored = 0;
    // A size of 0 covers both a missing version resource and a file that cannot be read; both
    // print null.
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        printf("null\n");
        return 0;
    }
    // The string serves only as a byte buffer of the requested size for the whole version block.
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, &block[0])) {
        printf("null\n");
        return 0;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    std::string out = "{";
    // The root query "\\" returns the fixed info. Each version is split into words, so
    // dwFileVersionMS 0x00010002 becomes "1.2".
    if (VerQueryValueW(&block[0], L"\\", (void**)&fixed, &length) && fixed != NULL) {
        char text[200];
        snprintf(text, sizeof text,
                 "\"signature\": %lu, \"file_version\": \"%lu.%lu.%lu.%lu\", \"product_version\": \"%lu.%lu.%lu.%lu\", "
                 "\"file_type\": %lu, \"file_os\": %lu",
                 (unsigned long)fixed->dwSignature, (unsigned long)HIWORD(fixed->dwFileVersionMS),
                 (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
                 (unsigned long)LOWORD(fixed->dwFileVersionLS), (unsigned long)HIWORD(fixed->dwProductVersionMS),
                 (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
                 (unsigned long)LOWORD(fixed->dwProductVersionLS), (unsigned long)fixed->dwFileType,
                 (unsigned long)fixed->dwFileOS);
        out += text;
    }
    WORD* translation = NULL;
    // Translation entries are pairs of WORDs, language then code page. At least 4 bytes guarantees
    // one pair, and only that first pair is printed.
    if (VerQueryValueW(&block[0], L"\\VarFileInfo\\Translation", (void**)&translation, &length) && length >= 4) {
        char text[64];
        snprintf(text, sizeof text, ", \"translation\": \"%04X%04X\"", translation[0], translation[1]);
        out += text;
    }
    static const wchar_t* const keys[] = {L"CompanyName",      L"FileDescription", L"FileVersion",
                                          L"InternalName",     L"LegalCopyright",  L"LegalTrademarks",
                                          L"OriginalFilename", L"ProductName",     L"ProductVersion",
                                          L"Comments"};
    out += ", \"strings\": {";
    bool first = true;
    for (const wchar_t* key : keys) {
        // Only the 040904B0 string table is searched, whatever translation was found, so texts
        // stored under another language do not appear.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* value = NULL;
        if (VerQueryValueW(&block[0], query.c_str(), (void**)&value, &length) && value != NULL) {
            out += (first ? "" : ", ") + json_text(key) + ": " + json_text(value);
            first = false;
        }
    }
    // The two closing braces end the strings object and then the outer object.
    printf("%s}}\n", out.c_str());
    return 0;
}

static int icon(const wchar_t* path)
{
    // Index -1 with null arrays asks only for the number of icons in the file.
    UINT count = ExtractIconExW(path, -1, NULL, NULL, 0);
    HICON large = NULL;
    int width = 0;
    int height = 0;
    if (count > 0 && ExtractIconExW(path, 0, &large, NULL, 1) == 1 && large != NULL) {
        ICONINFO info;
        if (GetIconInfo(large, &info)) {
            BITMAP bitmap;
            // A monochrome icon has no colour bitmap. Its mask stacks the AND and XOR masks, so
            // the reported height is twice the icon's height.
            if (GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap)) {
                width = bitmap.bmWidth;
                height = bitmap.bmHeight;
            }
            // GetIconInfo hands back bitmaps the caller owns, so both are deleted here.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        DestroyIcon(large);
    }
    printf("{\"count\": %u, \"width\": %d, \"height\": %d}\n", count, width, height);
    return 0;
}

static int manifest(const wchar_t* path)
{
    // Loading as a data file runs none of the module's code, while the image-resource flag still
    // lets resources be looked up in the mapped image.
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC found = module != NULL ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : NULL;
    if (found == NULL) {
        printf("null\n");
        return 0;
    }
    DWORD size = SizeofResource(module, found);
    const unsigned char* data = (const unsigned char*)LockResource(LoadResource(module, found));
    std::wstring text;
    for (DWORD i = 0; data != NULL && i < size; i++) {
        // Each byte is widened to one unit, so a UTF-8 multibyte character appears as several
        // separate units.
        text += (wchar_t)data[i];
    }
    printf("%s\n", json_text(text.c_str()).c_str());
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    // "own" is accepted with any argument count. With no pairs it prints "{}".
    if (argc >= 2 && wcscmp(argv[1], L"own") == 0) {
        return own_resources(argc, argv);
    }
    if (argc == 3 && wcscmp(argv[1], L"version") == 0) {
        return version(argv[2]);
    }
    if (argc == 3 && wcscmp(argv[1], L"icon") == 0) {
        return icon(argv[2]);
    }
    if (argc == 3 && wcscmp(argv[1], L"manifest") == 0) {
        return manifest(argv[2]);
    }
    fprintf(stderr, "usage: resource_probe own TYPE ID ... | version EXE | icon EXE | manifest EXE\n");
    return 2;
}
