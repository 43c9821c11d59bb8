// Checks of ircapture-check's page, shared by the tests that make it in-process.
#pragma once

#include <string>
#include <vector>

// Every tag of the page, from its "<" to its ">".
std::vector<std::string> tagsOf(const std::string& page);

// What makes a page other than inert and self-contained: a script, an event attribute, a load
// from anywhere but a data: picture. "" when there is none.
std::string activeContent(const std::string& page);
