// gameswf: the Flash player kit that plays the product's movie.
//
// Everything here is called on the main thread. The host registers its file
// opener, fscommand and log callbacks and a render handler, then loads a movie
// with player::load_file and drives it with root::advance and root::display.
#pragma once

#include "base/tu_config.h"
#include "base/tu_file.h"
#include "base/tu_string.h"

struct IDirect3DDevice9;

namespace gameswf
{

class character;		// an object on a time line; the fscommand callback receives one
class render_handler;
class movie_instance;	// the library's own playing movie

// Intrusive reference count. The object deletes itself, through its virtual
// destructor, when the last reference is dropped.
class GAMESWF_API ref_counted
{
public:
	ref_counted();
	virtual ~ref_counted();

	void add_ref() const { ++m_ref_count; }
	void drop_ref() const
	{
		if (--m_ref_count == 0)
		{
			delete this;
		}
	}
	int get_ref_count() const { return m_ref_count; }

private:
	ref_counted(const ref_counted&);
	ref_counted& operator=(const ref_counted&);

	mutable int m_ref_count;
};

// Holds one reference to a ref_counted object; null when empty.
template<class T>
class gc_ptr
{
public:
	gc_ptr() : m_ptr(0) {}
	gc_ptr(T* ptr) : m_ptr(ptr) { if (m_ptr) m_ptr->add_ref(); }
	gc_ptr(const gc_ptr& other) : m_ptr(other.m_ptr) { if (m_ptr) m_ptr->add_ref(); }
	~gc_ptr() { if (m_ptr) m_ptr->drop_ref(); }

	gc_ptr& operator=(const gc_ptr& other) { set(other.m_ptr); return *this; }
	gc_ptr& operator=(T* ptr) { set(ptr); return *this; }

	T* get() const { return m_ptr; }
	T* get_ptr() const { return m_ptr; }
	T* operator->() const { return m_ptr; }
	T& operator*() const { return *m_ptr; }
	explicit operator bool() const { return m_ptr != 0; }
	bool operator==(const T* ptr) const { return m_ptr == ptr; }
	bool operator!=(const T* ptr) const { return m_ptr != ptr; }
	bool operator==(const gc_ptr& other) const { return m_ptr == other.m_ptr; }
	bool operator!=(const gc_ptr& other) const { return m_ptr != other.m_ptr; }

private:
	void set(T* ptr)
	{
		if (ptr != m_ptr)
		{
			// Take the new reference before dropping the old one: the old object
			// may own the new one.
			if (ptr) ptr->add_ref();
			T* old = m_ptr;
			m_ptr = ptr;
			if (old) old->drop_ref();
		}
	}

	T* m_ptr;
};

// One object of the flattened display list, for tools and tests. Objects come
// in drawing order; a sprite's children follow it with level + 1.
struct display_item
{
	int level;				// 0 on the main time line
	int depth;
	int character_id;
	int current_frame;		// sprites: the frame shown (0-based); -1 otherwise
	int frame_count;		// sprites: frames of the time line; 0 otherwise
	float matrix[6];		// a, b, c, d, tx, ty: x' = a x + c y + tx, y' = b x + d y + ty (twips)
	float cx_mult[4];		// colour transform, r g b a: c' = c * mult + add (add in 0..255)
	float cx_add[4];
};

// A loaded movie with its playing main time line.
class GAMESWF_API root : public ref_counted
{
public:
	explicit root(movie_instance* movie);
	virtual ~root();

	// Where the stage is drawn, in pixels of the render target. The rectangle may
	// lie partly or wholly outside the target and be larger than it.
	void set_display_viewport(int x0, int y0, int width, int height);
	// Runs the time lines forward by that many seconds.
	void advance(float delta_seconds);
	// Draws the current frame through the registered render handler, inside its
	// own BeginScene and EndScene.
	void display();

	int get_movie_version() const;
	float get_movie_width() const;		// stage width in pixels
	float get_movie_height() const;
	float get_movie_fps() const;
	int get_frame_count() const;
	int get_current_frame() const;
	unsigned int get_background_color() const;	// 0xAARRGGBB
	void get_display_viewport(int* x0, int* y0, int* width, int* height) const;
	// Fills up to max_items entries and returns the number of objects shown.
	int get_display_items(display_item* items, int max_items) const;

private:
	movie_instance* m_movie;
};

class GAMESWF_API player : public ref_counted
{
public:
	player();
	virtual ~player();

	// Opens the file through the registered file opener (a disk file of that
	// name when none is registered) and parses it. Null when the file cannot be
	// opened or is not a movie this library can play; the reason goes to the log
	// callback.
	gc_ptr<root> load_file(const char* filename);
};

// Draws movies. Made by create_render_handler_d3d; the library keeps using the
// registered one until another is set.
class GAMESWF_API render_handler
{
public:
	virtual ~render_handler();
};

typedef tu_file* (*file_opener_callback)(const char* filename);
typedef void (*fscommand_callback)(character* movie, const char* command, const char* arg);
typedef void (*log_callback)(bool error, const char* message);

GAMESWF_API void register_file_opener_callback(file_opener_callback opener);
GAMESWF_API void register_fscommand_callback(fscommand_callback handler);
GAMESWF_API void register_log_callback(log_callback handler);

// A render handler drawing on that device, or null when the device cannot serve
// it (no device, or shaders it needs failed to build).
GAMESWF_API render_handler* create_render_handler_d3d(IDirect3DDevice9* device);
GAMESWF_API void set_render_handler(render_handler* handler);
GAMESWF_API render_handler* get_render_handler();

}	// namespace gameswf
