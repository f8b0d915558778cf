// The record of calls into modules that are not built yet. Each stand-in under seams/ notes its
// call here (name and a short text of its arguments) and returns a plain result, so a test can
// read what start-up asked of them and in which order. The record itself is base's call record,
// which built modules that used to sit behind a seam still write to under their old names.
#pragma once

#include "base/call_record/call_record.hpp"

namespace quovix::seams {

using call_record::Call;
using call_record::call_names;
using call_record::calls;
using call_record::count;
using call_record::record;

// Forgets the calls and every answer a test set on a stand-in or on a module's test override.
void reset();

} // namespace quovix::seams
