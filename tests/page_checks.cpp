#include "page_checks.h"

#include <regex>

namespace {

const std::string kPageData = "data:image/png;base64,";

}  // namespace

std::vector<std::string> tagsOf(const std::string& page)
{
    std::vector<std::string> tags;
    for (std::size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        tags.push_back(page.substr(at, page.find('>', at) + 1 - at));
    }
    return tags;
}

std::string activeContent(const std::string& page)
{
    const std::regex script("^<script", std::regex::icase);
    const std::regex event("\\son[a-z]+\\s*=", std::regex::icase);
    const std::regex link("\\s(src|href|action|srcset|background|poster|data)\\s*=\\s*(?!\"data:image/png;base64,)",
                          std::regex::icase);
    for (std::string tag : tagsOf(page)) {
        // The pictures' data, which the regular expressions need not read.
        const std::size_t data = tag.find(kPageData);
        if (data != std::string::npos) {
            tag.erase(data + kPageData.size(), tag.find('"', data) - data - kPageData.size());
        }
        if (std::regex_search(tag, script)) {
            return "a script";
        }
        if (std::regex_search(tag, event)) {
            return "an event attribute";
        }
        if (std::regex_search(tag, link)) {
            return "a load";
        }
    }
    if (page.find("url(") != std::string::npos || page.find("@import") != std::string::npos) {
        return "a load";
    }
    const std::string policy = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
                               "data:; style-src 'unsafe-inline'\">";
    return page.find(policy) == std::string::npos ? "no policy" : "";
}
