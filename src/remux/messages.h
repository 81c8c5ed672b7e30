#pragma once

#include "common/input_image.h"
#include "recording/recording.h"

#include <string>

// Every message goes to standard error and names the file it is about.
void report(const std::string& file, const std::string& what);

// A line on standard error that a message must not be glued to (the
// progress line on a terminal): report() calls `clear` first, while one is
// set. Set it to {} when the line is gone for good.
struct ShownLine {
    void (*clear)(void* context) = nullptr;
    void* context = nullptr;
};
void setShownLine(ShownLine line);

// Why a loaded file is not a recording (its file tag was refused).
std::string notARecording(const InputImage& image);

// A recording whose size, time of change or records differ between its
// scan and its writing: a camera still writing it.
std::string changedWhileRead();

// Why no file can be created in the output's folder, with what to do about
// it: `reason` is the system's (strerror), `folder` the folder as the
// output's name gives it ("" for the current folder).
std::string cannotCreateIn(const std::string& folder, const std::string& reason);

// What went wrong with a record that does not fit, in words.
std::string damageInWords(const DamagedRecord& damage);
