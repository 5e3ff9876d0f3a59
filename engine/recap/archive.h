#pragma once

// The session archive: listing, titles, durations and recap editing.
#include "engine/recap/archive_listing.h"
#include "engine/recap/archive_recap_editing.h"
#include "engine/recap/archive_recap_text.h"
#include "engine/recap/archive_wav_duration.h"
