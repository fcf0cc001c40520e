#pragma once

#include <string_view>

#include "detect/matcher.h"

namespace sqlsift {

// The prefilter: one scan of the value for the bytes that every match of an entry holds at a
// known place, each followed by a quick look at its neighbours, and the sparse probe for long
// base64 runs. Notes in prepared, for each selected entry that can match, the first places where
// one of its matches can begin (candidates, candidateCount, moreCandidates) and the last (last),
// and returns those entries. For the hand-written entries the look is the entry's whole matcher:
// every place noted is a match, and where it ends is noted with it (ends). For the others it may
// let a place through that then does not match; it never keeps one back.
Selection runPrefilter(std::string_view text, Selection wanted, PreparedValue& prepared);

}  // namespace sqlsift
