// Loads a movie (default: the product's own) many times, alternately with the
// movie's load budget and with limits no movie reaches, and prints the median
// load time of each and what the load spent:
//   gameswf_load_bench [movie.swf] [rounds]
// Not a test: a program to run by hand under Wine.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/definition.h"

namespace
{

std::vector<uint8_t> ReadFile(const char* path)
{
	std::vector<uint8_t> bytes;
	FILE* file = fopen(path, "rb");
	if (file == NULL) return bytes;
	uint8_t buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
	fclose(file);
	return bytes;
}

double Median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

}	// namespace

int main(int argc, char** argv)
{
	const char* path = argc > 1 ? argv[1] : VELORAN_SOURCE_DIR "/resources/Veloran.swf";
	int rounds = argc > 2 ? atoi(argv[2]) : 30;
	std::vector<uint8_t> movie = ReadFile(path);
	if (movie.empty() || rounds < 1)
	{
		fprintf(stderr, "usage: %s [movie.swf] [rounds]\ncannot read %s\n", argv[0], path);
		return 2;
	}

	const gameswf::load_budget limited;
	const gameswf::load_budget unlimited(1LL << 62, 1LL << 62);
	std::vector<double> withBudget, withoutBudget;
	long long bytes = 0, steps = 0;
	for (int round = 0; round < rounds; ++round)
	{
		for (int pass = 0; pass < 2; ++pass)
		{
			const bool budgeted = (round + pass) % 2 == 0;	// alternate which goes first
			gameswf::movie_definition definition;
			definition.m_budget = budgeted ? limited : unlimited;
			std::string reason;
			auto start = std::chrono::steady_clock::now();
			bool loaded = definition.read(movie.data(), (int)movie.size(), &reason);
			double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
			if (!loaded)
			{
				fprintf(stderr, "the movie does not load: %s\n", reason.c_str());
				return 1;
			}
			(budgeted ? withBudget : withoutBudget).push_back(ms);
			bytes = definition.m_budget.bytes_spent();
			steps = definition.m_budget.work_spent();
		}
	}
	printf("%s: %zu bytes, %d loads each way\n", path, movie.size(), rounds);
	printf("load with the movie budget:  %.2f ms (median)\n", Median(withBudget));
	printf("load without limits:         %.2f ms (median)\n", Median(withoutBudget));
	printf("spent: %lld bytes of %lld, %lld steps of %lld\n", bytes, gameswf::load_budget::MAX_BYTES, steps,
		   gameswf::load_budget::MAX_WORK);
	return 0;
}
