// Records room: the identity of a job or an entry, unique across every bench of a workshop.
#pragma once

#include <string>

namespace qm::records {

// A random (version 4) UUID in lower-case text, "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string new_uuid();

}  // namespace qm::records
