// Settings for the simulator's engine from a table, through the plain lookup function it takes.
#pragma once

#include <string>
#include <utility>
#include <vector>

using SettingsTable = std::vector<std::pair<std::string, std::string>>;

// The table that tableLookup reads; set it before each read of the settings.
inline SettingsTable& currentTable()
{
    static SettingsTable table;
    return table;
}

inline const char* tableLookup(const char* name)
{
    for (const auto& entry : currentTable()) {
        if (entry.first == name) {
            return entry.second.c_str();
        }
    }
    return nullptr;
}
