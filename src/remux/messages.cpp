#include "remux/messages.h"

#include <cstdio>

void report(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "hxremux: %s: %s\n", file.c_str(), what.c_str());
}

std::string damageInWords(const DamagedRecord& d)
{
    const std::string at = " at offset " + std::to_string(d.offset);
    switch (d.kind) {
        case Damage::IncompleteTag:
            return "the file ends inside a record tag" + at;
        case Damage::IncompleteHeader:
            return "the file ends inside a record header" + at;
        case Damage::NegativeLength:
            return "a record has a negative length (" + std::to_string(d.length) + ")" + at;
        case Damage::PayloadPastEnd:
            return "a record of " + std::to_string(d.length) +
                   " bytes runs past the end of the file (" + std::to_string(d.following) +
                   " bytes follow)" + at;
    }
    return "damaged" + at;
}
