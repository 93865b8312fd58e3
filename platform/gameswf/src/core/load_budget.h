// What loading one movie may spend, so that any movie loads or fails within a
// short time and a bounded amount of memory, whatever its file holds: the bytes
// it decodes (inflated data, bitmap pixels, mesh vertices) and the steps of
// turning its shapes into triangles. The limits hold for the whole movie; the
// per-record limits elsewhere only keep a single record sane.
#pragma once

namespace gameswf
{

class load_budget
{
public:
	// Far above what real movies need (the product's own movie: 1.5 MB and
	// 42,000 steps), far below what a 32-bit process can give; the work is
	// about two seconds of tessellation here.
	static const long long MAX_BYTES = 256LL * 1024 * 1024;
	static const long long MAX_WORK = 1000LL * 1000 * 1000;

	explicit load_budget(long long max_bytes = MAX_BYTES, long long max_work = MAX_WORK)
		: m_max_bytes(max_bytes), m_max_work(max_work)
	{
	}

	// Each returns false, and so does every later call, once the movie has
	// spent more than its limit.
	bool spend_bytes(long long bytes)
	{
		if (!exhausted() && bytes > 0) m_bytes += bytes;
		return !exhausted();
	}
	bool spend_work(long long steps)
	{
		if (!exhausted() && steps > 0) m_work += steps;
		return !exhausted();
	}

	bool over_bytes() const { return m_bytes > m_max_bytes; }
	bool over_work() const { return m_work > m_max_work; }
	bool exhausted() const { return over_bytes() || over_work(); }
	long long bytes_spent() const { return m_bytes; }
	long long work_spent() const { return m_work; }

private:
	long long m_max_bytes;
	long long m_max_work;
	long long m_bytes = 0;
	long long m_work = 0;
};

}	// namespace gameswf
