#include "launcher/windows/splash/image.h"

#include "format/resource_ids.h"
#include "launcher/windows/package/resources.h"

#include <objbase.h>
#include <wincodec.h>

#include <stdint.h>
#include <string.h>

// Published identifiers, spelled out so the build needs no import library
// that defines them. The PNG decoder has two class ids: Windows 8 and later
// register the second, Windows 7 (and Wine) only the first.
static const CLSID clsid_wic_png_decoder2 = {
    0xE018945B, 0xAA86, 0x4008, {0x9B, 0xD4, 0x67, 0x77, 0xA1, 0xE4, 0x0C, 0x11}};
static const CLSID clsid_wic_png_decoder1 = {
    0x389EA17B, 0x5078, 0x4CDE, {0xB6, 0xEF, 0x25, 0xC1, 0x51, 0x75, 0xC7, 0x51}};
static const IID iid_wic_bitmap_decoder = {
    0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
static const GUID wic_pixel_format_32bpp_pbgra = {
    0x6FDDC324, 0x4E03, 0x4BFE, {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x10}};

// A stream over a copy of the resource bytes; the stream owns the copy.
static IStream* stream_over_resource()
{
    package_resource resource;
    if (!find_package_resource(onefile::splash_resource_id, &resource) || resource.bytes == NULL) {
        return NULL;
    }
    DWORD size = resource.size;
    const void* bytes = resource.bytes;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == NULL) {
        return NULL;
    }
    void* copy = GlobalLock(block);
    if (copy == NULL) {
        GlobalFree(block);
        return NULL;
    }
    memcpy(copy, bytes, size);
    GlobalUnlock(block);
    IStream* stream = NULL;
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == NULL) {
        GlobalFree(block);
        return NULL;
    }
    return stream;
}

// The newer class where the system has it, else the first one: on Windows 7
// creating the second fails (REGDB_E_CLASSNOTREG), and without the first
// there would be no splash there at all. Only the creation falls back; a
// decoder that was made and then refuses the picture is the answer.
static IWICBitmapDecoder* create_png_decoder()
{
    const CLSID* classes[] = {&clsid_wic_png_decoder2, &clsid_wic_png_decoder1};
    for (const CLSID* decoder_class : classes) {
        IWICBitmapDecoder* decoder = NULL;
        if (SUCCEEDED(CoCreateInstance(*decoder_class, NULL, CLSCTX_INPROC_SERVER, iid_wic_bitmap_decoder,
                                       (void**)&decoder)) &&
            decoder != NULL) {
            return decoder;
        }
    }
    return NULL;
}

// The single frame of the PNG converted to premultiplied BGRA, or NULL.
static IWICBitmapSource* decode_converted_frame(IStream* stream)
{
    IWICBitmapDecoder* decoder = create_png_decoder();
    if (decoder == NULL) {
        return NULL;
    }
    IWICBitmapFrameDecode* frame = NULL;
    UINT frame_count = 0;
    if (FAILED(decoder->Initialize(stream, WICDecodeMetadataCacheOnLoad)) ||
        FAILED(decoder->GetFrameCount(&frame_count)) || frame_count != 1 ||
        FAILED(decoder->GetFrame(0, &frame)) || frame == NULL) {
        decoder->Release();
        return NULL;
    }
    IWICBitmapSource* converted = NULL;
    WICConvertBitmapSource(wic_pixel_format_32bpp_pbgra, frame, &converted);
    frame->Release();
    decoder->Release();
    return converted;
}

static HBITMAP bitmap_from_picture(IWICBitmapSource* picture)
{
    UINT width = 0;
    UINT height = 0;
    if (FAILED(picture->GetSize(&width, &height)) || width == 0 || height == 0) {
        return NULL;
    }
    uint64_t buffer_size = (uint64_t)width * 4 * height;
    if (buffer_size > 0xFFFFFFFFu || (uint64_t)height > 0x7FFFFFFF || (uint64_t)width > 0x7FFFFFFF) {
        return NULL;
    }
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = (LONG)width;
    info.bmiHeader.biHeight = -(LONG)height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* pixels = NULL;
    HDC screen = GetDC(NULL);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, NULL, 0);
    ReleaseDC(NULL, screen);
    if (bitmap == NULL) {
        return NULL;
    }
    if (FAILED(picture->CopyPixels(NULL, width * 4, (UINT)buffer_size, (BYTE*)pixels))) {
        // The half-made bitmap is of no use to anyone.
        DeleteObject(bitmap);
        return NULL;
    }
    return bitmap;
}

HBITMAP load_splash_image()
{
    CoInitialize(NULL);
    IStream* stream = stream_over_resource();
    if (stream == NULL) {
        return NULL;
    }
    IWICBitmapSource* picture = decode_converted_frame(stream);
    stream->Release();
    if (picture == NULL) {
        return NULL;
    }
    HBITMAP bitmap = bitmap_from_picture(picture);
    picture->Release();
    return bitmap;
}
