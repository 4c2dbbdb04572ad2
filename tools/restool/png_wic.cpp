// restool's PNG codec on Windows: the system's own, the Windows Imaging Component, so that
// no copy of libpng travels with the program. PNG bytes to rows of samples and back.
#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "png_codec.h"

const char* const PNG_CODEC = "the Windows Imaging Component";

std::string png_codec_version() {
  return "Windows Imaging Component";
}

namespace {

// Holds one COM interface and releases it.
template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

std::string failure(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08lX)", what, static_cast<unsigned long>(hr));
  return text;
}

// The imaging factory; COM is started on the calling thread first (once is enough, and a
// thread COM already runs on keeps the mode it has).
bool make_factory(Com<IWICImagingFactory>& factory, std::string& why) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    why = failure("COM did not start", init);
    return false;
  }
  const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(factory.out()));
  if (FAILED(hr)) {
    why = failure("the Windows Imaging Component is not available", hr);
    return false;
  }
  return true;
}

// The pixel formats the PNG decoder gives, and what each holds.
struct Format {
  const GUID* guid;
  PngImage::Kind kind;
  int depth;      // bits per sample
  int samples;    // samples per pixel as WIC stores them
  int order[4];   // which stored sample is red, green, blue and alpha (colour formats)
  bool alpha;     // a stored alpha sample, the last of the pixel as decoded
};
const Format FORMATS[] = {
    {&GUID_WICPixelFormat1bppIndexed, PngImage::PALETTE, 1, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat2bppIndexed, PngImage::PALETTE, 2, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat4bppIndexed, PngImage::PALETTE, 4, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat8bppIndexed, PngImage::PALETTE, 8, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormatBlackWhite, PngImage::GREY, 1, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat2bppGray, PngImage::GREY, 2, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat4bppGray, PngImage::GREY, 4, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat8bppGray, PngImage::GREY, 8, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat16bppGray, PngImage::COLOUR, 16, 1, {0, 0, 0, 0}, false},
    {&GUID_WICPixelFormat24bppBGR, PngImage::COLOUR, 8, 3, {2, 1, 0, 0}, false},
    {&GUID_WICPixelFormat24bppRGB, PngImage::COLOUR, 8, 3, {0, 1, 2, 0}, false},
    {&GUID_WICPixelFormat32bppBGR, PngImage::COLOUR, 8, 4, {2, 1, 0, 0}, false},
    {&GUID_WICPixelFormat32bppBGRA, PngImage::COLOUR, 8, 4, {2, 1, 0, 3}, true},
    {&GUID_WICPixelFormat32bppRGBA, PngImage::COLOUR, 8, 4, {0, 1, 2, 3}, true},
    {&GUID_WICPixelFormat48bppRGB, PngImage::COLOUR, 16, 3, {0, 1, 2, 0}, false},
    {&GUID_WICPixelFormat48bppBGR, PngImage::COLOUR, 16, 3, {2, 1, 0, 0}, false},
    {&GUID_WICPixelFormat64bppRGBA, PngImage::COLOUR, 16, 4, {0, 1, 2, 3}, true},
    {&GUID_WICPixelFormat64bppBGRA, PngImage::COLOUR, 16, 4, {2, 1, 0, 3}, true},
};

const Format* format_of(const GUID& guid) {
  for (const Format& f : FORMATS)
    if (IsEqualGUID(*f.guid, guid)) return &f;
  return nullptr;
}

// Rows as WIC gives them (packed samples below 8 bits, 16-bit samples in the machine's
// order, colours in the format's order) into the rows png_decode_file promises.
void unpack_rows(const Format& f, const Bytes& stored, size_t stride, PngImage& image) {
  const uint32_t w = image.width;
  for (uint32_t y = 0; y < image.height; y++) {
    const uint8_t* in = stored.data() + y * stride;
    uint8_t* out = image.pixels.data() + y * image.row_bytes;
    if (f.depth < 8) {
      const int per_byte = 8 / f.depth, mask = (1 << f.depth) - 1;
      for (uint32_t x = 0; x < w; x++) {
        const int shift = 8 - f.depth * (int(x % uint32_t(per_byte)) + 1);
        out[x] = uint8_t((in[x / uint32_t(per_byte)] >> shift) & mask);
      }
    } else if (f.kind != PngImage::COLOUR) {
      std::memcpy(out, in, w);
    } else {
      const size_t sample = size_t(f.depth / 8);
      for (uint32_t x = 0; x < w; x++) {
        for (int c = 0; c < image.channels; c++) {
          const uint8_t* s = in + (size_t(x) * size_t(f.samples) + size_t(f.order[c])) * sample;
          uint8_t* d = out + (size_t(x) * size_t(image.channels) + size_t(c)) * sample;
          if (sample == 1) {
            d[0] = s[0];
          } else {  // little-endian in memory; most significant byte first in a PNG's rows
            d[0] = s[1];
            d[1] = s[0];
          }
        }
      }
    }
  }
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(size_t(n - 1));
  return out;
}

}  // namespace

// The decoder reads the file through a stream on it, as it needs the bytes: never the whole
// of a file padded far beyond its picture.
bool png_decode_file(const std::string& host_path, PngImage& image, bool& can_read,
                     std::string& why) {
  image = PngImage{};
  can_read = false;
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory, why)) return false;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  HRESULT hr = factory->CreateStream(stream.out());
  if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(wide(host_path).c_str(), GENERIC_READ);
  if (FAILED(hr)) return false;
  can_read = true;
  // The PNG decoder itself, not whichever decoder the bytes suggest.
  hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
  if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.out());
  UINT width = 0, height = 0;
  if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
  WICPixelFormatGUID guid;
  if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&guid);
  if (FAILED(hr)) {
    why = failure("the file is damaged or no PNG", hr);
    return false;
  }
  if (width == 0 || height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE ||
      uint64_t(width) * height > PNG_MAX_PIXELS) {
    why = "too many pixels";
    return false;
  }
  image.width = width;
  image.height = height;

  // Any other format is first converted to 32-bit BGRA.
  Com<IWICFormatConverter> converter;
  IWICBitmapSource* source = frame.p;
  const Format* f = format_of(guid);
  if (f == nullptr) {
    hr = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(hr))
      hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                 nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) {
      why = failure("its pixel format cannot be read", hr);
      return false;
    }
    source = converter.p;
    f = format_of(GUID_WICPixelFormat32bppBGRA);
  }
  image.kind = f->kind;
  image.depth = f->depth;
  image.channels = f->kind != PngImage::COLOUR ? 1 : f->samples == 1 ? 1 : f->alpha ? 4 : 3;
  image.alpha_channel = f->alpha;
  image.row_bytes = f->kind == PngImage::COLOUR
                        ? size_t(width) * size_t(image.channels) * size_t(f->depth / 8)
                        : size_t(width);
  const size_t stride = (size_t(width) * size_t(f->depth) * size_t(f->samples) + 7) / 8;
  Bytes stored(stride * height);
  hr = source->CopyPixels(nullptr, UINT(stride), UINT(stored.size()), stored.data());
  if (FAILED(hr)) {
    why = failure("its pixels cannot be decoded", hr);
    return false;
  }
  image.pixels.assign(image.row_bytes * height, 0);
  unpack_rows(*f, stored, stride, image);

  if (f->kind == PngImage::PALETTE) {
    Com<IWICPalette> palette;
    UINT count = 0;
    WICColor colours[256] = {};
    hr = factory->CreatePalette(palette.out());
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.p);
    if (SUCCEEDED(hr)) hr = palette->GetColors(256, colours, &count);
    if (FAILED(hr)) {
      why = failure("its palette cannot be read", hr);
      return false;
    }
    image.palette_size = int(count);
    bool clear = false;
    for (UINT i = 0; i < count; i++) {
      image.palette[i][0] = uint8_t(colours[i] >> 16);
      image.palette[i][1] = uint8_t(colours[i] >> 8);
      image.palette[i][2] = uint8_t(colours[i]);
      clear = clear || (colours[i] >> 24) != 0xFF;
    }
    // Transparency of a palette PNG comes as the colours' alpha.
    for (UINT i = 0; clear && i < count; i++) image.palette_alpha.push_back(uint8_t(colours[i] >> 24));
  }
  return true;
}

// The system's encoder offers no choice of effort: quick is not asked for.
bool png_encode(int width, int height, const uint8_t* rows, size_t row_bytes,
                const uint8_t (*palette)[3], bool, Bytes& png, std::string& why) {
  Com<IWICImagingFactory> factory;
  if (!make_factory(factory, why)) return false;
  // WIC stores colours blue first.
  const size_t stride = palette != nullptr ? size_t(width) : size_t(width) * 3;
  Bytes pixels(stride * size_t(height));
  for (int y = 0; y < height; y++) {
    const uint8_t* in = rows + size_t(y) * row_bytes;
    uint8_t* out = pixels.data() + size_t(y) * stride;
    if (palette != nullptr) {
      std::memcpy(out, in, stride);
    } else {
      for (int x = 0; x < width; x++) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
  }
  Com<IStream> stream;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> options;
  Com<IWICPalette> colours;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.out());
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.p, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.out(), options.out());
  if (SUCCEEDED(hr)) hr = frame->Initialize(options.p);
  if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
  const GUID wanted = palette != nullptr ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
  WICPixelFormatGUID format = wanted;
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(hr) && palette != nullptr) {
    WICColor table[256];
    for (int i = 0; i < 256; i++)
      table[i] = 0xFF000000u | WICColor(palette[i][0]) << 16 | WICColor(palette[i][1]) << 8 |
                 palette[i][2];
    hr = factory->CreatePalette(colours.out());
    if (SUCCEEDED(hr)) hr = colours->InitializeCustom(table, 256);
    if (SUCCEEDED(hr)) hr = frame->SetPalette(colours.p);
  }
  if (SUCCEEDED(hr))
    hr = frame->WritePixels(UINT(height), UINT(stride), UINT(pixels.size()), pixels.data());
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  // The encoded bytes: from the stream's start to where the encoder left it.
  ULARGE_INTEGER end = {};
  LARGE_INTEGER zero = {};
  if (SUCCEEDED(hr)) hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
  if (SUCCEEDED(hr)) hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) {
    png.assign(size_t(end.QuadPart), 0);
    ULONG got = 0;
    hr = stream->Read(png.data(), ULONG(png.size()), &got);
    if (SUCCEEDED(hr) && got != png.size()) hr = E_FAIL;
  }
  if (FAILED(hr)) {
    why = failure("PNG encoding failed", hr);
    return false;
  }
  return true;
}
