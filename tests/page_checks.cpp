/*
 * Scans a page's markup with plain string searches, not a parser, for anything that would run or
 * fetch. tagsOf cuts out each "<...>" span. activeContent walks those tags for a script, an event
 * attribute or a non-data load, then searches the whole page for CSS loads, and lastly for one
 * exact policy tag. It reports the first finding in that order.
 */
#include "page_checks.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

const std::string kPageData = "data:image/png;base64,";

std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Each attribute given a value in a tag, lower-cased: its name and where its value starts.
std::vector<std::pair<std::string, std::size_t>> attributesOf(const std::string& tag)
{
    std::vector<std::pair<std::string, std::size_t>> found;
    for (std::size_t at = 1; at < tag.size(); ++at) {
        // A name counts only when a letter directly follows whitespace, so "<body\nonload=" is
        // found but the tag's own name is not.
        if (!isSpace(tag[at - 1]) || std::isalpha(static_cast<unsigned char>(tag[at])) == 0) {
            continue;
        }
        std::size_t end = at;
        while (end < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[end])) != 0 || tag[end] == '-')) {
            ++end;
        }
        std::size_t value = tag.find_first_not_of(" \t\r\n", end);
        if (value != std::string::npos && tag[value] == '=') {
            value = tag.find_first_not_of(" \t\r\n", value + 1);
            // This is the position of the value's first character, its opening quote when quoted;
            // a trailing "=" gives the tag's size.
            found.emplace_back(lowerCased(tag.substr(at, end - at)), value == std::string::npos ? tag.size() : value);
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> tagsOf(const std::string& page)
{
    std::vector<std::string> tags;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        // Without a closing ">", the length wraps around and substr takes the rest of the page.
        tags.push_back(page.substr(at, page.find('>', at) + 1 - at));
    }
    return tags;
}

std::string activeContent(const std::string& page)
{
    const std::vector<std::string> loads = {"src", "href", "action", "srcset", "background", "poster", "data"};
    for (const std::string& tag : tagsOf(page)) {
        if (lowerCased(tag.substr(0, 7)) == "<script") {
            return "a script";
        }
        const auto attributes = attributesOf(tag);
        for (const auto& attribute : attributes) {
            if (attribute.first.size() > 2 && attribute.first.compare(0, 2, "on") == 0) {
                return "an event attribute";
            }
        }
        for (const auto& attribute : attributes) {
            if (std::find(loads.begin(), loads.end(), attribute.first) != loads.end() &&
                tag.compare(attribute.second, 1 + kPageData.size(), "\"" + kPageData) != 0) {
                return "a load";
            }
        }
    }
    if (page.find("url(") != std::string::npos || page.find("@import") != std::string::npos) {
        return "a load";
    }
    const std::string policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                               "data:; style-src 'unsafe-inline'\">";
    // The policy must match byte for byte; other spacing or quoting reads as no policy.
    return page.find(policy) == std::string::npos ? "no policy" : "";
}
