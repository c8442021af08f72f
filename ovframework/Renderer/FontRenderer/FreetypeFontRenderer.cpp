/*
 * Lays out text with FreeType and reports font metrics. Both jobs start in LookupSize, which turns
 * a font into a file id and asks the shared cache manager for a sized face; the manager calls
 * RequestFace for a face it does not hold, and that opens the file behind a custom stream.
 * RenderText then walks the characters, loading from the face what the processor says it lacks and
 * passing on finished records. The constructor and destructor count renderers, so the shared state
 * is set up by the first and torn down by the last.
 */
#include "ovframework/Renderer/FontRenderer/FreetypeFontRenderer.h"

#include "ovframework/Renderer/FontRenderer/FontFileInfo.h"
#include "ovframework/Utilities/Storage/OVFile.h"

#include FT_GLYPH_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace OV
{
namespace
{
struct FreetypeState
{
    // Live renderers; the other members are set up when it leaves 0 and reset when it returns
    // there.
    int renderers = 0;
    FT_Library library = nullptr;
    FTC_Manager manager = nullptr;
    FTC_CMapCache charMaps = nullptr;
    FTC_ImageCache images = nullptr;
};

FreetypeState& State()
{
    static FreetypeState state;
    return state;
}

// Face ids are file ids moved up by one, so that file 0 is not a null id.
FTC_FaceID ToFaceID(LONG fileID)
{
    return reinterpret_cast<FTC_FaceID>(static_cast<std::intptr_t>(fileID) + 1);
}

// Undoes ToFaceID: face id 1 is file 0.
LONG ToFileID(FTC_FaceID faceID)
{
    return static_cast<LONG>(reinterpret_cast<std::intptr_t>(faceID) - 1);
}

// FT_Pos is a long, which is wider than 32 bits on some platforms.
std::int32_t Clamp32(FT_Pos value)
{
    return static_cast<std::int32_t>(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value);
}

// FreeType reads the font through the framework's files, which know the machine's drives.
unsigned long ReadStream(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    // FreeType uses a read of 0 bytes as a seek and takes a nonzero answer as an error. Seeking
    // exactly to the end is allowed.
    if (count == 0)
    {
        return offset <= stream->size ? 0 : 1;
    }
    if (offset >= stream->size)
    {
        return 0;
    }
    // An exception must not travel through FreeType's C code, so it becomes a read of 0 bytes,
    // which FreeType treats as a failed read.
    try
    {
        int read = static_cast<File*>(stream->descriptor.pointer)
                       ->Read(buffer, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(offset));
        return read < 0 ? 0 : static_cast<unsigned long>(read);
    }
    catch (...)
    {
        return 0;
    }
}

void CloseStream(FT_Stream stream)
{
    // The file goes first, since its pointer is stored in the stream.
    delete static_cast<File*>(stream->descriptor.pointer);
    delete stream;
}

// Releases the glyph copy on every path out of one character.
struct GlyphCopy
{
    GlyphCopy() = default;
    GlyphCopy(const GlyphCopy&) = delete;
    GlyphCopy& operator=(const GlyphCopy&) = delete;
    ~GlyphCopy() { Release(); }
    void Release()
    {
        if (glyph != nullptr)
        {
            FT_Done_Glyph(glyph);
            // Null again, so the destructor does nothing after an explicit Release.
            glyph = nullptr;
        }
    }
    FT_Glyph glyph = nullptr;
};
} // namespace

LFreetypeFontRenderer::LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& first,
                                             const RCPtr<LGlyphProcessor>& second)
    : LFontRenderer(first, second)
{
    FreetypeState& state = State();
    // Later renderers use whatever the first one achieved; a failed setup is not tried again until
    // the count has been back to 0.
    if (state.renderers++ != 0)
    {
        return;
    }
    // Built before the manager exists, because RequestFace finds its paths in this table.
    LFontFileInfo::BuildTable();
    if (FT_Init_FreeType(&state.library) != 0)
    {
        state.library = nullptr;
        return;
    }
    // The manager keeps at most 8 faces and 16 sizes open, and 0x400000 bytes (4 MB) of cached
    // data.
    if (FTC_Manager_New(state.library, 8, 16, 0x400000, &RequestFace, nullptr, &state.manager) != 0)
    {
        // LookupSize tests this pointer, so without a manager metrics fail and text consumes
        // nothing.
        state.manager = nullptr;
        return;
    }
    if (FTC_CMapCache_New(state.manager, &state.charMaps) == 0)
    {
        FTC_ImageCache_New(state.manager, &state.images);
    }
}

LFreetypeFontRenderer::~LFreetypeFontRenderer()
{
    FreetypeState& state = State();
    if (--state.renderers != 0)
    {
        return;
    }
    if (state.manager != nullptr)
    {
        // The manager closes its faces and needs the library for that, so it has to go before the
        // library.
        FTC_Manager_Done(state.manager);
    }
    if (state.library != nullptr)
    {
        FT_Done_FreeType(state.library);
    }
    // Back to null pointers and a count of 0, so a renderer made later starts afresh.
    state = FreetypeState();
    LFontFileInfo::ClearTable();
}

FT_Error LFreetypeFontRenderer::RequestFace(FTC_FaceID faceID, FT_Library library, FT_Pointer, FT_Face* face)
{
    const StringT<WCHAR, char>& path = LFontFileInfo::GetFilePath(ToFileID(faceID));
    if (path.IsEmpty())
    {
        return FT_Err_Cannot_Open_Resource;
    }
    // The unique_ptr owns the file through the open test and the allocation of the stream; from
    // release() on, the stream owns it.
    auto file = std::make_unique<File>(path, StringT<WCHAR, char>(), File::kRead);
    if (!file->IsOpen())
    {
        return FT_Err_Cannot_Open_Resource;
    }
    auto* stream = new FT_StreamRec();
    stream->size = file->GetLength();
    stream->descriptor.pointer = file.release();
    stream->read = &ReadStream;
    stream->close = &CloseStream;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream;
    // FreeType closes the stream, failure or not: CloseStream frees it with its file.
    return FT_Open_Face(library, &args, 0, face);
}

bool LFreetypeFontRenderer::LookupSize(const ConstRCPtr<LFont>& font, FT_Size* size)
{
    FreetypeState& state = State();
    if (state.manager == nullptr)
    {
        return false;
    }
    // A size FreeType cannot scale to (not positive, not a number, or past its range) has no face.
    const float points = font->GetSize();
    // Written as a negated range because comparisons with a NaN are false: it fails the range and
    // is refused here.
    if (!(points > 0.0f && points <= 16384.0f))
    {
        return false;
    }
    FTC_ScalerRec scaler{};
    // GetFileID throws when no family fits, so this function can also end by exception.
    scaler.face_id = ToFaceID(LFontFileInfo::GetFileID(font));
    scaler.width = 0;
    // With pixel at 0 the height is in 1/64 points, and a width of 0 means the same as the height.
    // 12 points become 768, which at 96 dpi is 16 pixels per em.
    scaler.height = static_cast<FT_UInt>(points * 64.0f);
    scaler.pixel = 0;
    scaler.x_res = 96;
    scaler.y_res = 96;
    // The size belongs to the manager, which may drop it in a later lookup; use it at once and do
    // not store it.
    return FTC_Manager_LookupSize(state.manager, &scaler, size) == 0;
}

OVRESULT LFreetypeFontRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, LONG* height, LONG* ascent,
                                               LONG* descent)
{
    FT_Size size = nullptr;
    if (!LookupSize(font, &size))
    {
        return E_FAIL;
    }
    const FT_Size_Metrics& metrics = size->metrics;
    // FreeType counts upward in 1/64 pixels, while these results grow downward: an ascender of 960
    // gives -15, a descender of -256 gives 4.
    const LONG up = -static_cast<LONG>(metrics.ascender >> 6);
    const LONG down = -static_cast<LONG>(metrics.descender >> 6);
    LONG lineHeight = static_cast<LONG>(metrics.height >> 6);
    // The em in pixels, 16 for 12 points. The line height is raised to it if smaller, and then to
    // the full ascent-to-descent distance, 4 - (-15) = 19 in the case above.
    const auto nominal = static_cast<LONG>(96.0f * font->GetSize() / 72.0f);
    if (lineHeight < nominal)
    {
        lineHeight = nominal;
    }
    if (lineHeight < down - up)
    {
        lineHeight = down - up;
    }
    *height = lineHeight;
    *ascent = up;
    *descent = down;
    return 0;
}

// Returns before BeginText when there is no processor or face; otherwise BeginText and EndText
// enclose the glyphs. Characters without a usable glyph are skipped but still count as consumed.
LONG LFreetypeFontRenderer::RenderText(const StringT<WCHAR, char>& text, const ConstRCPtr<LFont>& font,
                                       LGlyphProcessor* processor, LONG start, float widthLimit, LONG flags)
{
    FT_Size size = nullptr;
    if (processor == nullptr || !LookupSize(font, &size))
    {
        return 0;
    }
    FT_Face face = size->face;
    const bool kerning = FT_HAS_KERNING(face);
    // Sizes below 8 points prefer monochrome rendering; the other mode is the fallback if the
    // preferred one fails.
    const FT_Render_Mode preferred = font->GetSize() >= 8.0f ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    const FT_Render_Mode other =
        preferred == FT_RENDER_MODE_NORMAL ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;

    LGlyphProcessor::SGlyphRecord record;
    record.position = start;
    processor->BeginText(font, flags);
    FT_UInt previous = 0;
    const int length = text.GetLength();
    const WCHAR* characters = text.GetString();
    int consumed = length;
    for (int i = 0; i < length; ++i)
    {
        record.position = start + i;
        record.character = static_cast<std::int32_t>(static_cast<std::uint16_t>(characters[i]));
        record.glyphIndex = 0;
        record.bitmap = nullptr;
        record.box = {};
        record.advance = 0;
        // The answer's bits say what the processor still lacks. With 0, the glyph index, box and
        // advance are used as it left them in the record, and the face is not loaded.
        const std::uint16_t need = processor->LookupGlyph(record);

        FT_UInt index = need != 0 ? FT_Get_Char_Index(face, static_cast<FT_ULong>(record.character))
                                  : static_cast<FT_UInt>(record.glyphIndex);
        // Index 0 is FreeType's missing glyph. The pen and previous stay as they were, so kerning
        // joins the glyphs on either side of the gap.
        if (index == 0)
        {
            continue;
        }
        GlyphCopy copy;
        if (need != 0)
        {
            // The face has a single glyph slot that the next load overwrites, and rendering
            // replaces its outline with a bitmap; the copy keeps the outline for the box.
            if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0 ||
                FT_Get_Glyph(face->glyph, &copy.glyph) != 0)
            {
                continue;
            }
            record.glyphIndex = static_cast<std::int32_t>(index);
            record.advance = LGlyphProcessor::PackAdvance(face->glyph->advance.x, face->glyph->advance.y);
        }
        if ((need & (LGlyphProcessor::kNeedBox | LGlyphProcessor::kNeedBitmap)) != 0)
        {
            FT_BBox box{};
            FT_Glyph_Get_CBox(copy.glyph, FT_GLYPH_BBOX_PIXELS, &box);
            // The vertical axis is turned over: yMax 12 and yMin -3 become top -12 and bottom 3.
            record.box = {Clamp32(box.xMin), Clamp32(-box.yMax), Clamp32(box.xMax), Clamp32(-box.yMin)};
        }
        if ((need & LGlyphProcessor::kNeedBitmap) != 0)
        {
            // The second mode runs only if the first fails; if both fail, the character is skipped
            // without moving the pen.
            if (FT_Render_Glyph(face->glyph, preferred) != 0 && FT_Render_Glyph(face->glyph, other) != 0)
            {
                continue;
            }
            RCPtr<LPixelBuffer<unsigned char>> coverage = MakeCoverage(face->glyph->bitmap);
            if (!coverage)
            {
                continue;
            }
            record.bitmap = coverage;
        }
        if (kerning)
        {
            if (previous != 0)
            {
                FT_Vector delta{};
                FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta);
                // Kerning is in 1/64 pixels, so -64 moves the pen one pixel left.
                record.penX += static_cast<float>(delta.x) / 64.0f;
            }
            else if (record.box.left < 0)
            {
                // The first glyph of a kerned face is moved right until its box starts at 0: a
                // left edge of -2 sets the pen to 2.
                record.penX -= static_cast<float>(record.box.left);
            }
        }
        // The pen already includes kerning. At pen 40 with a right edge of 9, a limit of 48 stops
        // here and i characters are reported, 0 if this is the first.
        if (widthLimit > 0.0f && record.penX + static_cast<float>(record.box.right) > widthLimit)
        {
            consumed = i;
            break;
        }
        // The record must go out before the pen moves on, since it carries this glyph's position.
        processor->AddGlyph(record);
        copy.Release();
        record.penX += static_cast<float>(LGlyphProcessor::AdvanceX(record.advance)) / 64.0f;
        record.penY += static_cast<float>(LGlyphProcessor::AdvanceY(record.advance)) / 64.0f;
        record.bitmap = nullptr;
        previous = index;
    }
    processor->EndText();
    return consumed;
}

RCPtr<LPixelBuffer<unsigned char>> LFreetypeFontRenderer::MakeCoverage(const FT_Bitmap& bitmap)
{
    const auto width = static_cast<LONG>(bitmap.width);
    const auto rows = static_cast<LONG>(bitmap.rows);
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
    {
        return RCPtr<LPixelBuffer<unsigned char>>();
    }
    RCPtr<LPixelBuffer<unsigned char>> coverage(new LPixelBuffer<unsigned char>(width, rows, width, nullptr));
    if (width == 0 || rows == 0 || bitmap.buffer == nullptr)
    {
        // A glyph without pixels, such as a space, yields a buffer and not null, so RenderText
        // still adds it and advances the pen.
        return coverage;
    }
    // Pitch is the bytes per source row, padding included, so it can exceed the width; its sign
    // only gives the row order.
    const LONG pitch = std::abs(bitmap.pitch);
    for (LONG y = 0; y < rows; ++y)
    {
        // An upward flow stores the bottom row first.
        const LONG sourceRow = bitmap.pitch < 0 ? rows - 1 - y : y;
        const unsigned char* source =
            bitmap.buffer + static_cast<size_t>(sourceRow) * static_cast<size_t>(pitch);
        unsigned char* target = coverage->GetPixelAddress(0, y);
        for (LONG x = 0; x < width; ++x)
        {
            // Monochrome rows hold 8 pixels per byte, leftmost in the top bit: pixel 10 is in byte
            // 1 under mask 0x20.
            target[x] = bitmap.pixel_mode == FT_PIXEL_MODE_MONO
                            ? ((source[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0)
                            : source[x];
        }
    }
    return coverage;
}
} // namespace OV
