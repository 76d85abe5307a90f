// The splash picture's decoding: the exact bytes of the decoded picture
// (this program carries resource 28, see splash_test.rc), and no picture,
// with nothing leaked, for each way the decoder can fail. Runs under Xvfb
// (with_xvfb.sh) like the window's tests.
#include "launcher/windows/splash/image.h"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <stdio.h>
#include <stdlib.h>

namespace {

// Loads the picture from the program's own resource and checks that the result is a 32-bit DIB
// section, two pixels wide and one high, with no compression. It then compares the raw bytes with
// the expected ones.
TEST(SplashImage, TwoByOnePictureBecomesTopDownPremultipliedBgra)
{
    HBITMAP bitmap = load_splash_image();
    ASSERT_NE(bitmap, (HBITMAP)NULL);
    DIBSECTION section = {};
    // GetObjectW fills the whole DIBSECTION only for a DIB section, so a device-dependent bitmap
    // fails here before its bits are read.
    ASSERT_EQ(GetObjectW(bitmap, sizeof section, &section), (int)sizeof section);
    EXPECT_EQ(section.dsBm.bmWidth, 2);
    EXPECT_EQ(section.dsBm.bmHeight, 1);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
    // Two pixels at 4 bytes each give an 8-byte row, which is already a multiple of 4, so no
    // padding is added.
    EXPECT_EQ(section.dsBm.bmWidthBytes, 8);
    EXPECT_EQ(section.dsBmih.biCompression, (DWORD)BI_RGB);
    ASSERT_NE(section.dsBm.bmBits, nullptr);
    const unsigned char expected[8] = {0x30, 0x20, 0x10, 0xFF, 10, 30, 50, 51};
    // Compares exactly the two pixels. On a mismatch the 8 bytes actually found are printed as a
    // vector.
    EXPECT_EQ(memcmp(section.dsBm.bmBits, expected, 8), 0)
        << ::testing::PrintToString(std::vector<unsigned char>((unsigned char*)section.dsBm.bmBits,
                                                               (unsigned char*)section.dsBm.bmBits + 8));
    // The main thread's apartment is left initialised.
    HRESULT again = CoInitialize(NULL);
    // CoInitialize gives S_FALSE when the thread's apartment is already initialised, so this
    // result shows that load_splash_image left its own initialisation in place. The CoUninitialize
    // below balances only this call.
    EXPECT_EQ(again, S_FALSE);
    CoUninitialize();
    DeleteObject(bitmap);
}

// A stand-in for the PNG decoder, registered for this process under the
// decoder's class id. It passes the work to a real PNG decoder but fails or
// reports the frame count as a case says, and it keeps a reference of its
// own to the stream it is given, so a test can see whether the loader let go
// of the stream and of the decoder on the way out.
const CLSID png_decoder2_class = {0xE018945B, 0xAA86, 0x4008, {0x9B, 0xD4, 0x67, 0x77, 0xA1, 0xE4, 0x0C, 0x11}};
const CLSID png_decoder1_class = {0x389EA17B, 0x5078, 0x4CDE, {0xB6, 0xEF, 0x25, 0xC1, 0x51, 0x75, 0xC7, 0x51}};
const IID unknown_iid = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID class_factory_iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID bitmap_decoder_iid = {0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};

// One case for the scripted decoder. A failed HRESULT in initialize or get_frame is returned
// instead of forwarding the call. frame_count and its result are reported as given, and
// gives_bitmap is what the test expects back.
struct DecoderScript {
    const char* name;
    HRESULT initialize;
    HRESULT frame_count_result;
    UINT frame_count;
    HRESULT get_frame;
    bool gives_bitmap;
};

// The count starts at 1, the reference held through the factory's next pointer. CreateInstance
// adds the caller's reference and then drops that one, so the loader ends up holding the only
// reference.
struct ScriptedDecoder final : IWICBitmapDecoder {
    LONG references = 1;
    IWICBitmapDecoder* real = NULL;
    DecoderScript script = {};
    // Set by Initialize with a reference of its own that this object never gives back. After
    // loading, the test's Release on it should therefore reach 0.
    IStream* stream = NULL;
    // Points at the test's flag, which is set when the count reaches zero. The object is not freed
    // then, so the test can still read stream before deleting it.
    bool* released = NULL;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, unknown_iid) || IsEqualGUID(iid, bitmap_decoder_iid)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&references);
        // On the last release only the real decoder is let go; the memory stays for the test to
        // inspect.
        if (left == 0) {
            *released = true;
            real->Release();
        }
        return (ULONG)left;
    }
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* s, DWORD* c) override { return real->QueryCapability(s, c); }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* given, WICDecodeOptions options) override
    {
        given->AddRef();
        stream = given;
        // The stream reference is taken before any scripted failure is returned, so even a refused
        // picture leaves the stream visible to the test.
        return FAILED(script.initialize) ? script.initialize : real->Initialize(given, options);
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* f) override { return real->GetContainerFormat(f); }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** i) override { return real->GetDecoderInfo(i); }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* p) override { return real->CopyPalette(p); }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** r) override
    {
        return real->GetMetadataQueryReader(r);
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** p) override { return real->GetPreview(p); }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT n, IWICColorContext** c, UINT* a) override
    {
        return real->GetColorContexts(n, c, a);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** t) override { return real->GetThumbnail(t); }
    // The real decoder is never asked for the count. This lets the cases with 0 or 2 frames, or a
    // failing call, test the loader's checks while the real picture has one frame.
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        *count = script.frame_count;
        return script.frame_count_result;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        return FAILED(script.get_frame) ? script.get_frame : real->GetFrame(index, frame);
    }
};

// Lives on the test's stack, so AddRef and Release return constants and free nothing. It hands out
// its decoder at most once.
struct ScriptedDecoderFactory final : IClassFactory {
    ScriptedDecoder* next = NULL;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, unknown_iid) || IsEqualGUID(iid, class_factory_iid)) {
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = NULL;
        // Aggregation is refused. A second creation also fails, because next was cleared by the
        // first.
        if (outer != NULL || next == NULL) {
            return E_FAIL;
        }
        HRESULT result = next->QueryInterface(iid, out);
        // Drops the reference the factory held, leaving only the one QueryInterface gave the
        // caller. Clearing next then tells the test that the loader did create the decoder.
        next->Release();
        next = NULL;
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST(SplashImage, EveryDecoderFailureGivesNoPictureAndReleasesDecoderAndStream)
{
    // Only the last script lets every call succeed with exactly one frame, so it alone should give
    // a bitmap.
    const DecoderScript scripts[] = {
        {"not a PNG", WINCODEC_ERR_UNKNOWNIMAGEFORMAT, S_OK, 1, S_OK, false},
        {"frame count fails", S_OK, E_FAIL, 1, S_OK, false},
        {"no frame", S_OK, S_OK, 0, S_OK, false},
        {"two frames", S_OK, S_OK, 2, S_OK, false},
        {"frame fails", S_OK, S_OK, 1, E_FAIL, false},
        {"one frame", S_OK, S_OK, 1, S_OK, true},
    };
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    for (const DecoderScript& script : scripts) {
        SCOPED_TRACE(script.name);
        bool released = false;
        ScriptedDecoder* decoder = new ScriptedDecoder;
        decoder->script = script;
        decoder->released = &released;
        // The real decoder is made before this class id is registered to the factory, so the call
        // still reaches the system's decoder.
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(png_decoder2_class, NULL, CLSCTX_INPROC_SERVER, bitmap_decoder_iid,
                                               (void**)&decoder->real)));
        ScriptedDecoderFactory factory;
        factory.next = decoder;
        DWORD cookie = 0;
        // Until revoked, in-process creation of this class id in this process goes to the factory
        // instead of the system's decoder.
        ASSERT_TRUE(SUCCEEDED(
            CoRegisterClassObject(png_decoder2_class, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)));
        HBITMAP bitmap = load_splash_image();
        // Revoked straight after loading, so the next iteration's CoCreateInstance gets the
        // system's decoder again.
        CoRevokeClassObject(cookie);

        EXPECT_EQ(bitmap != NULL, script.gives_bitmap);
        ASSERT_EQ(factory.next, nullptr) << "the loader did not create the decoder";
        EXPECT_TRUE(released) << "decoder still referenced";
        ASSERT_NE(decoder->stream, nullptr);
        // Drops the reference the decoder took in Initialize. A result of 0 means nothing else
        // still holds the stream.
        EXPECT_EQ(decoder->stream->Release(), 0u) << "stream still referenced";
        // A decoder that is still referenced is left allocated, so the loader's reference never
        // points at freed memory. The failure is reported above instead.
        if (released) {
            delete decoder;
        }
        if (bitmap != NULL) {
            DeleteObject(bitmap);
        }
    }
    CoUninitialize();
}

// A class as a system without it shows it: every creation fails.
struct UnregisteredClassFactory final : IClassFactory {
    // Counts the creation attempts, so a test can tell whether the loader asked for this class at
    // all.
    int creations = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualGUID(iid, unknown_iid) || IsEqualGUID(iid, class_factory_iid)) {
            *out = this;
            return S_OK;
        }
        *out = NULL;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override
    {
        *out = NULL;
        creations++;
        // The result CoCreateInstance gives for a class id that is not registered.
        return REGDB_E_CLASSNOTREG;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Windows 7 (and a stock Wine prefix) has only the decoder's first class id:
// the loader falls back to it when the second cannot be created, and takes
// the second whenever it can. A decoder of the second class that refuses the
// picture is final: the first is not asked then.
TEST(SplashImage, SecondDecoderClassFirstAndTheFirstWhenTheSecondCannotBeCreated)
{
    // second_missing and first_missing hide each class behind a failing factory. scripted_class
    // names the class whose creation yields the scripted decoder, or NULL for none.
    struct Case {
        const char* name;
        bool second_missing;
        bool first_missing;
        const CLSID* scripted_class;
        HRESULT initialize;
        bool gives_bitmap;
    };
    // In the refusing case the second class is created and its Initialize fails. Because the first
    // class is neither hidden nor scripted, a fallback would produce a bitmap, so the expected
    // false shows that no fallback happened.
    const Case cases[] = {
        {"both there: the second", false, false, &png_decoder2_class, S_OK, true},
        {"second missing: the first", true, false, &png_decoder1_class, S_OK, true},
        {"second refuses the picture: no fallback", false, false, &png_decoder2_class,
         WINCODEC_ERR_UNKNOWNIMAGEFORMAT, false},
        {"both missing: no picture", true, true, NULL, S_OK, false},
    };
    ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnregisteredClassFactory missing_second, missing_first;
        DWORD second_cookie = 0, first_cookie = 0, scripted_cookie = 0;
        // The failing factory registered here takes precedence over the system's registration for
        // this process.
        if (c.second_missing) {
            ASSERT_TRUE(SUCCEEDED(CoRegisterClassObject(png_decoder2_class, &missing_second, CLSCTX_INPROC_SERVER,
                                                        REGCLS_MULTIPLEUSE, &second_cookie)));
        }
        if (c.first_missing) {
            ASSERT_TRUE(SUCCEEDED(CoRegisterClassObject(png_decoder1_class, &missing_first, CLSCTX_INPROC_SERVER,
                                                        REGCLS_MULTIPLEUSE, &first_cookie)));
        }
        bool released = false;
        ScriptedDecoder* decoder = NULL;
        ScriptedDecoderFactory factory;
        if (c.scripted_class != NULL) {
            decoder = new ScriptedDecoder;
            // A single frame that succeeds, so only initialize decides the outcome.
            decoder->script = {c.name, c.initialize, S_OK, 1, S_OK, c.gives_bitmap};
            decoder->released = &released;
            // The real decoder behind the scripted one, made before either
            // class is replaced for this process.
            ASSERT_TRUE(SUCCEEDED(CoCreateInstance(png_decoder1_class, NULL, CLSCTX_INPROC_SERVER,
                                                   bitmap_decoder_iid, (void**)&decoder->real)));
            factory.next = decoder;
            ASSERT_TRUE(SUCCEEDED(CoRegisterClassObject(*c.scripted_class, &factory, CLSCTX_INPROC_SERVER,
                                                        REGCLS_MULTIPLEUSE, &scripted_cookie)));
        }
        HBITMAP bitmap = load_splash_image();
        // A cookie of 0 means that class was not registered in this case.
        for (DWORD cookie : {second_cookie, first_cookie, scripted_cookie}) {
            if (cookie != 0) {
                CoRevokeClassObject(cookie);
            }
        }

        EXPECT_EQ(bitmap != NULL, c.gives_bitmap);
        // In the case where both are missing, the loader tries the second class and then the
        // first, one attempt each. When the second can be created, the first is never asked for.
        EXPECT_EQ(missing_second.creations, c.second_missing ? 1 : 0);
        EXPECT_EQ(missing_first.creations, c.first_missing ? 1 : 0);
        if (decoder != NULL) {
            EXPECT_EQ(factory.next, nullptr) << "the loader did not create the scripted decoder";
            EXPECT_TRUE(released) << "decoder still referenced";
            // The stream is set only if Initialize was called.
            if (decoder->stream != NULL) {
                EXPECT_EQ(decoder->stream->Release(), 0u) << "stream still referenced";
            }
            if (released) {
                delete decoder;
            }
        }
        if (bitmap != NULL) {
            DeleteObject(bitmap);
        }
    }
    CoUninitialize();
}

}  // namespace
