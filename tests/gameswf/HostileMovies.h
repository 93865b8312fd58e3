// Movies made to exhaust a loader, each small on disk: the load of any of them
// must end quickly, in failure, having taken no more than the movie's budget.
#pragma once

#include "SwfWriter.h"

namespace swftest
{

// One shape of twenty fills, each over 1,260 long edges that cross each other
// almost 100,000 times: tens of thousands of bands, each holding every edge.
Bytes ManyEdgesMovie();
// Forty shapes of one very wide stroke along hundreds of curves: over a
// million and a half vertices each.
Bytes WideStrokesMovie();
// Forty lossless bitmaps of 4096 x 4096 pixels, all of one colour.
Bytes LargeBitmapsMovie();

}	// namespace swftest
