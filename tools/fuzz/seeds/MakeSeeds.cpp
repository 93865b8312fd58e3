// Writes the seed inputs of the fuzz targets swf, archive, pattern, node and
// playlist into their corpus folders: make_seeds <checkout>/tools/fuzz/corpus
// Each seed is a small valid input that reaches one feature of its reader.
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

#include "SwfWriter.h"

using namespace swftest;

namespace
{

std::string g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
	std::string path = g_root + "/" + target + "/seed-" + name;
	FILE* file = fopen(path.c_str(), "wb");
	if (file == NULL || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
	{
		fprintf(stderr, "cannot write %s\n", path.c_str());
		exit(1);
	}
}

void WriteText(const std::string& target, const std::string& name, const std::string& text)
{
	Write(target, name, Bytes(text.begin(), text.end()));
}

const Rgba kRed = { 220, 40, 30, 255 };
const Rgba kBlue = { 30, 60, 200, 128 };

// A JPEG as far as the layer reads it: start of image, frame header, end.
Bytes TinyJpeg(int width, int height)
{
	return Bytes{ 0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, (uint8_t)(height >> 8), (uint8_t)height,
				  (uint8_t)(width >> 8), (uint8_t)width, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01,
				  0xFF, 0xD9 };
}

Bytes PlaceAt(int depth, int id, int x, int y)
{
	Matrix m = Matrix::Translate(x, y);
	return PlaceObject2(depth, id, &m);
}

// DefineBitsLossless (tag 20) in the palette (3) or 15-bit (4) format.
Bytes Lossless(int id, int format, int width, int height)
{
	BitWriter w;
	w.U16(id);
	w.U8(format);
	w.U16(width);
	w.U16(height);
	Bytes data;
	if (format == 3)
	{
		w.U8(1);	// two colours
		data = { 255, 0, 0, 0, 0, 255 };
		int row = (width + 3) & ~3;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < row; ++x) data.push_back((uint8_t)((x + y) & 1));
	}
	else
	{
		int row = (width * 2 + 3) & ~3;
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < row; ++x) data.push_back((uint8_t)(x * 37 + y));
	}
	w.Append(Deflate(data));
	return MakeTag(20, w.Data(), true);
}

void SwfSeeds()
{
	ShapeBuilder square;
	square.Rectangle(0, 0, 2000, 2000, square.AddFill(FillStyle::MakeSolid(kRed)));
	Bytes squareTag = square.Tag(1, 0, 2000, 0, 2000);
	std::vector<Bytes> plain = { SetBackgroundColor(10, 20, 30), squareTag, PlaceAt(1, 1, 100, 100), ShowFrame() };
	Write("swf", "square-fws", Movie(plain, false));
	Write("swf", "square-cws", Movie(plain, true));

	// Curves, a hole, a stroke and two gradients in one shape of version 4.
	ShapeBuilder rich(4);
	int linear = rich.AddFill(FillStyle::MakeLinear(0, 4000, { { 0, kRed }, { 128, kBlue }, { 255, kRed } }));
	FillStyle radialFill = FillStyle::MakeLinear(0, 4000, { { 0, kBlue }, { 255, kRed } });
	radialFill.kind = FillStyle::Radial;
	int radial = rich.AddFill(radialFill);
	int line = rich.AddLine(60, kBlue);
	rich.MoveTo(0, 0, 0, linear, line);
	rich.LineTo(4000, 0);
	rich.CurveTo(5000, 2000, 4000, 4000);
	rich.LineTo(0, 4000);
	rich.LineTo(0, 0);
	rich.MoveTo(1000, 1000, linear, radial, 0);
	rich.LineTo(1000, 3000);
	rich.LineTo(3000, 3000);
	rich.LineTo(3000, 1000);
	rich.LineTo(1000, 1000);
	Write("swf", "curves-gradients-stroke", Movie({ rich.Tag(1, 0, 5000, 0, 4000), PlaceAt(1, 1, 0, 0), ShowFrame() }, false));

	// Bitmaps of every kind, and a shape filled with one.
	std::vector<Rgba> pixels;
	for (int i = 0; i < 16; ++i) pixels.push_back(Rgba{ (uint8_t)(i * 16), 100, 200, (uint8_t)(255 - i * 8) });
	ShapeBuilder textured;
	textured.Rectangle(0, 0, 800, 800, textured.AddFill(FillStyle::MakeBitmap(2, Matrix::Scale(20, 20))));
	Write("swf", "bitmaps",
		  Movie({ DefineBitsLossless2(2, 4, 4, pixels), Lossless(3, 3, 5, 3), Lossless(4, 4, 3, 2),
				  DefineBitsJpeg2(5, TinyJpeg(8, 8)), DefineBitsJpeg3(6, TinyJpeg(2, 2), Bytes(4, 0x80)),
				  textured.Tag(1, 0, 800, 0, 800), PlaceAt(1, 1, 0, 0), ShowFrame() },
				false));
	// The older JPEG form: an end-of-image and start-of-image marker first.
	Bytes prefixed = Concat({ Bytes{ 0xFF, 0xD9, 0xFF, 0xD8 }, TinyJpeg(2, 2) });
	Write("swf", "jpeg3-old-prefix", Movie({ DefineBitsJpeg3(7, prefixed, Bytes(4, 0x40)), ShowFrame() }, false));

	// A sprite with its own time line, blends, colour transforms, removal and a
	// script tag that is skipped.
	ColorTransform tint;
	tint.mult[0] = 0.5f;
	tint.add[2] = 40;
	Matrix scaled = Matrix::Scale(1.5f, 0.5f, 300, 200);
	Bytes spriteTags = Concat({ PlaceAt(1, 1, 0, 0), ShowFrame(), PlaceObject2(1, 0, &scaled, &tint, true), ShowFrame(),
								RemoveObject2(1), ShowFrame(), End() });
	Write("swf", "sprite-timeline",
		  Movie({ squareTag, DefineSprite(2, 3, spriteTags), PlaceObject3(1, 2, &scaled, 8), PlaceObject1(2, 1, scaled),
				  DoAction(), ShowFrame(), RemoveObject2(2), ShowFrame() },
				false, 9, 6400, 4800, 12.0f, 2));
}

Bytes U16(int v) { return Bytes{ (uint8_t)v, (uint8_t)(v >> 8) }; }
Bytes U32(uint32_t v) { return Bytes{ (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24) }; }
Bytes Text(const std::string& s) { return Concat({ U16((int)s.size()), Bytes(s.begin(), s.end()) }); }

struct ArchiveEntry
{
	std::string name, code, content;
};

// The archive layout: index size, index (count, then name, type code and data
// offset per entry), then the data blocks (size, bytes).
Bytes Archive(const std::vector<ArchiveEntry>& entries)
{
	size_t indexSize = 2;
	for (const ArchiveEntry& e : entries) indexSize += 2 + e.name.size() + 2 + e.code.size() + 8;
	Bytes index = U16((int)entries.size());
	Bytes data;
	uint64_t offset = 4 + indexSize;
	for (const ArchiveEntry& e : entries)
	{
		index = Concat({ index, Text(e.name), Text(e.code), U32((uint32_t)offset), U32((uint32_t)(offset >> 32)) });
		data = Concat({ data, U32((uint32_t)e.content.size()), Bytes(e.content.begin(), e.content.end()) });
		offset += 4 + e.content.size();
	}
	return Concat({ U32((uint32_t)index.size()), index, data });
}

void ArchiveSeeds()
{
	Write("archive", "empty", Archive({}));
	Write("archive", "every-code",
		  Archive({ { "Box", "GO", "mesh" }, { "Eye", "C", "camera data" }, { "Sun", "L", "light" },
					{ "Stone", "M", "{\"colour\":1}" }, { "Sky", "Env", "environment" }, { "Box", "X", "other" },
					{ "Plain", "", "" }, { "Box", "go", "lower case code" } }));
	Write("archive", "same-key-twice", Archive({ { "Box", "GO", "first" }, { "Box", "GO", "second" } }));
	Write("archive", "long-name", Archive({ { std::string(300, 'n'), "M", std::string(1000, 'x') } }));
}

void PatternSeeds()
{
	const char* seeds[][2] = {
		{ "xml", ".*\\.xml\nEffects.XML" },
		{ "object", ".*\\+object\nBox+object" },
		{ "classes", "[a-c]+\\d{2,3}[^x-z]\nabC123w" },
		{ "groups", "(?:ab|c)*\\bd$\nabcabd" },
		{ "escapes", "\\w+\\s\\W\\x41\\u0042\\t\\cA\nab_9 !AB\t\x01" },
		{ "named-class", "[[:alpha:][:digit:]]+[[:space:]]?\nAbc12 " },
		{ "counted", "a{3}b{2,}c{0,1}d?e+?\naaabbbde" },
		{ "any", "^.?.*$\nline" },
		{ "invalid", "(ab\nab" },
		{ "backreference", "(a)\\1\naa" },
	};
	for (const auto& s : seeds) WriteText("pattern", s[0], s[1]);
}

void NodeSeeds()
{
	WriteText("node", "text-file",
			  "Settings/MusicVolumePercentage\n2\n50\nSettings/Gamma\n1\n0.5\nLanguage\n3\nde\nMonitors/1/Width\n2\n1920\n");
	WriteText("node", "unset-and-unknown", "Empty\n4\nOther\n7\nAfter\n2\n-12\n");
	WriteText("node", "path-through-leaf", "Stopped\n2\n1\nStopped/x\n2\n5\n");
	WriteText("node", "registry-hex", "2: 0x10");
	WriteText("node", "registry-octal", "2: 010");
	WriteText("node", "registry-float", "1: 0.500000");
	WriteText("node", "registry-text-tab", "3: de\tcut here");
	WriteText("node", "registry-bad-number", "2: twelve");
}

void PlaylistSeeds()
{
	WriteText("playlist", "entries", "#EXTM3U\na.ogg\n\nb.mp3\nsub\\c.flac\nmissing.ogg\nNight Music.wma\n");
	WriteText("playlist", "crlf", "a.ogg\r\nb.mp3\r\n");
	WriteText("playlist", "long-line", "a.ogg\n" + std::string(2030, 'x') + "\nb.mp3\n");
	WriteText("playlist", "short-names", "xy\nab\na.ogg\n");
}

}	// namespace

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		fprintf(stderr, "usage: make_seeds <checkout>/tools/fuzz/corpus\n");
		return 2;
	}
	g_root = argv[1];
	SwfSeeds();
	ArchiveSeeds();
	PatternSeeds();
	NodeSeeds();
	PlaylistSeeds();
	return 0;
}
