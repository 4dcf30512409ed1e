// The answers that the C interface hands to its caller. Each is made in
// memory from Allocate and freed by its own ostrilan_*_free function, so the
// caller's allocator never sees it. The job list has a file of its own
// (CJobList.h), since it is decoded straight into its C form.
#pragma once

#include <string>

#include <OstrilanDriverAPI/Records.h>
#include <OstrilanDriverAPI/ostrilan.h>

namespace ClientDriverAPI {

class AnswerStorage;

/// Takes over `measurements` (the image bytes are handed out where they lie,
/// not copied); null when no memory was to be had, `measurements` then
/// untouched. When they are freed, their byte blocks go to `owner` (held
/// meanwhile; null: they are freed).
ostrilan_measurements* MakeMeasurements(OstrilanMeasurementsFull& measurements, AnswerStorage* owner);

/// A NUL-terminated copy of `text`; null when no memory was to be had.
char* MakeText(const std::string& text);

}  // namespace ClientDriverAPI
