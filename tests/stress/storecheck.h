// The integrity of a simulated phone's store after a run: every object reachable from the
// device object, no object whose data file is missing or of another size than recorded (a
// partial object), no data file of no object and no staged upload left behind, every reference
// of a playlist naming an object that exists.  Run it on a phone that nothing holds: opening
// the phone would otherwise clear leftovers of dead sessions before they are seen.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kpstress {

// Looks at one object's data (its original file name, or its name, and the bytes); returns
// what is wrong with it, or an empty text.
using DataCheck = std::function<std::string(const std::u16string& name, const std::string& data)>;

// Every fault found, one text each; empty when the store is sound.  dataCheck, when given,
// is asked about the data of every object that has some.
std::vector<std::string> CheckPhoneStore(const std::string& phoneName, const DataCheck& dataCheck = {});

}  // namespace kpstress
