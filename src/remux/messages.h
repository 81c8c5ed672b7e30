#pragma once

#include "recording/recording.h"

#include <string>

// Every message goes to standard error and names the file it is about.
void report(const std::string& file, const std::string& what);

// What went wrong with a record that does not fit, in words.
std::string damageInWords(const DamagedRecord& damage);
