/*
 * Takes apart the object string of one recorded hit so that tests can check its fields. ParseHit
 * cuts the text after the first question mark at each ampersand, decodes the values and files
 * every pair twice: in a list that keeps order and repeats, and in a map where a later value
 * replaces an earlier one. Get reads the map, while Count and UserProperties walk the list.
 */
#include "HitQuery.h"

#include <cstdlib>

namespace {

std::string Decode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs both digits inside the text, so "%20" becomes a blank while a trailing
        // "%2" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex = text.substr(i + 1, 2);
            char *end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2) {
                out += char(value);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::string Hit::Get(const std::string &key) const {
    auto found = values.find(key);
    return found == values.end() ? std::string("(missing)") : found->second;
}

size_t Hit::Count(const std::string &key) const {
    size_t count = 0;
    for (const auto &pair : pairs)
        count += pair.first == key ? 1 : 0;
    return count;
}

Hit ParseHit(const std::string &object) {
    Hit hit;
    hit.object = object;
    const size_t question = object.find('?');
    std::string query = question == std::string::npos ? std::string() : object.substr(question + 1);
    size_t start = 0;
    // A trailing ampersand still yields one empty pair: for "a=1&" start reaches 4, the size, and
    // the loop runs once more.
    while (start <= query.size() && !query.empty()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        // Without an equals sign the whole pair is the key and its value is empty.
        const std::string key = pair.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : Decode(pair.substr(equals + 1));
        hit.pairs.emplace_back(key, value);
        hit.values[key] = value;
        start = end + 1;
    }
    return hit;
}

std::map<std::string, std::string> UserProperties(const Hit &hit) {
    std::map<std::string, std::string> properties;
    for (const auto &pair : hit.pairs) {
        if (pair.first.compare(0, 3, "up.") == 0)
            properties[pair.first.substr(3)] = pair.second;
        else if (pair.first.compare(0, 4, "upn.") == 0)
            properties[pair.first.substr(4)] = pair.second;
    }
    return properties;
}
