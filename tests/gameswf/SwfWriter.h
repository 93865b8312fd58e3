// Builds SWF files in memory for the tests: tags, shapes, sprites and
// display-list commands, uncompressed (FWS) or compressed (CWS).
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

namespace swftest
{

typedef std::vector<uint8_t> Bytes;

class BitWriter
{
public:
	void WriteBits(uint32_t value, int bits);
	void WriteSigned(int32_t value, int bits) { WriteBits((uint32_t)value, bits); }
	void Flush();
	void U8(int v) { Flush(); m_bytes.push_back((uint8_t)v); }
	void U16(int v) { U8(v & 0xFF); U8((v >> 8) & 0xFF); }
	void U32(uint32_t v) { U16((int)(v & 0xFFFF)); U16((int)(v >> 16)); }
	void Append(const Bytes& bytes) { Flush(); m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
	void String(const std::string& text) { Flush(); m_bytes.insert(m_bytes.end(), text.begin(), text.end()); m_bytes.push_back(0); }
	const Bytes& Data() { Flush(); return m_bytes; }

private:
	Bytes m_bytes;
	uint32_t m_pending = 0;
	int m_pendingBits = 0;
};

// Bits needed to hold a signed value.
int SignedBits(int32_t value);

struct Matrix
{
	float a = 1, b = 0, c = 0, d = 1;
	int tx = 0, ty = 0;	// twips

	static Matrix Translate(int x, int y) { Matrix m; m.tx = x; m.ty = y; return m; }
	static Matrix Scale(float sx, float sy, int x = 0, int y = 0) { Matrix m; m.a = sx; m.d = sy; m.tx = x; m.ty = y; return m; }
};

struct ColorTransform
{
	float mult[4] = { 1, 1, 1, 1 };	// r g b a
	int add[4] = { 0, 0, 0, 0 };
};

void WriteRect(BitWriter* w, int xMin, int xMax, int yMin, int yMax);
void WriteMatrix(BitWriter* w, const Matrix& m);
void WriteColorTransform(BitWriter* w, const ColorTransform& cx, bool withAlpha);

struct Rgba
{
	uint8_t r, g, b, a;
};

struct GradientStop
{
	int ratio;
	Rgba color;
};

struct FillStyle
{
	enum Kind { Solid, Linear, Radial, Bitmap };
	Kind kind = Solid;
	Rgba color = { 0, 0, 0, 255 };
	Matrix matrix;
	std::vector<GradientStop> stops;
	int bitmapId = 0;
	int bitmapType = 0x41;

	static FillStyle MakeSolid(Rgba c) { FillStyle f; f.color = c; return f; }
	// A linear gradient from the first stop at x0 to the last at x1 (twips), horizontal.
	static FillStyle MakeLinear(int x0, int x1, std::vector<GradientStop> stops);
	static FillStyle MakeBitmap(int id, const Matrix& m, int type = 0x41) { FillStyle f; f.kind = Bitmap; f.bitmapId = id; f.matrix = m; f.bitmapType = type; return f; }
};

// A shape record stream: style changes and edges, coordinates in twips.
class ShapeBuilder
{
public:
	explicit ShapeBuilder(int version = 3) : m_version(version) {}

	int AddFill(const FillStyle& fill) { m_fills.push_back(fill); return (int)m_fills.size(); }
	int AddLine(int width, Rgba color) { m_lines.push_back({ width, color }); return (int)m_lines.size(); }

	// Starts a new path at (x, y) with these styles (0 = none).
	void MoveTo(int x, int y, int fill0, int fill1, int line);
	void LineTo(int x, int y);
	void CurveTo(int cx, int cy, int x, int y);
	// A closed rectangle path with fill1 (clockwise on screen).
	void Rectangle(int x0, int y0, int x1, int y1, int fill1);

	// The DefineShape tag of the chosen version (1 to 4).
	Bytes Tag(int id, int xMin, int xMax, int yMin, int yMax) const;

	// Raw access for damaged records.
	BitWriter& Records() { return m_records; }
	void SetFillBits(int bits) { m_fillBits = bits; }

private:
	struct LineStyle
	{
		int width;
		Rgba color;
	};

	void WriteStyles(BitWriter* w) const;
	int FillBits() const;
	int LineBits() const;

	int m_version;
	std::vector<FillStyle> m_fills;
	std::vector<LineStyle> m_lines;
	BitWriter m_records;
	int m_x = 0, m_y = 0;
	int m_fillBits = -1;
};

Bytes TagHeader(int type, int length, bool forceLong = false);
Bytes MakeTag(int type, const Bytes& body, bool forceLong = false);

Bytes SetBackgroundColor(int r, int g, int b);
Bytes ShowFrame();
Bytes End();
Bytes PlaceObject2(int depth, int characterId, const Matrix* m, const ColorTransform* cx = nullptr, bool move = false);
Bytes PlaceObject3(int depth, int characterId, const Matrix* m, int blendMode, bool visible = true);
Bytes PlaceObject1(int depth, int characterId, const Matrix& m);
Bytes RemoveObject2(int depth);
Bytes DefineSprite(int id, int frameCount, const Bytes& tags);
// DefineBitsLossless2 (format 5) from straight RGBA pixels.
Bytes DefineBitsLossless2(int id, int width, int height, const std::vector<Rgba>& pixels);
Bytes DefineBitsJpeg2(int id, const Bytes& jpeg);
// DefineBitsJPEG3: the JPEG and its alpha plane (width * height bytes).
Bytes DefineBitsJpeg3(int id, const Bytes& jpeg, const Bytes& alpha);
Bytes Deflate(const Bytes& data);
Bytes DoAction();

// A whole file: header and the tags (an End tag is appended when asked).
Bytes Movie(const std::vector<Bytes>& tags, bool compressed, int version = 9, int widthTwips = 6400,
			int heightTwips = 4800, float frameRate = 30.0f, int frameCount = 1, bool appendEnd = true);

Bytes Concat(const std::vector<Bytes>& parts);

}	// namespace swftest
