// The answers that the C interface hands to its caller. Each is made in
// memory from Allocate and freed by its own ostrilan_*_free function, so the
// caller's allocator never sees it.
#pragma once

#include <string>
#include <vector>

#include <OstrilanDriverAPI/Records.h>
#include <OstrilanDriverAPI/ostrilan.h>

namespace ClientDriverAPI {

/// One block holding the list, its entries and their names; null when no
/// memory was to be had.
ostrilan_job_list* MakeJobList(const std::vector<JobAdvancedInfo>& jobs);

/// Takes over `measurements` (the image bytes are handed out where they lie,
/// not copied); null when no memory was to be had, `measurements` then
/// untouched.
ostrilan_measurements* MakeMeasurements(OstrilanMeasurementsFull& measurements);

/// A NUL-terminated copy of `text`; null when no memory was to be had.
char* MakeText(const std::string& text);

}  // namespace ClientDriverAPI
