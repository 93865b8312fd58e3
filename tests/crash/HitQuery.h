#pragma once
// The hits an analytics client sent, caught by its sink and taken apart.

#include <map>
#include <string>
#include <vector>

struct Hit {
    std::string object;
    std::vector<std::pair<std::string, std::string>> pairs;   // in wire order, values decoded
    std::map<std::string, std::string> values;                 // the last value of each key

    bool Has(const std::string &key) const { return values.count(key) != 0; }
    std::string Get(const std::string &key) const;
    size_t Count(const std::string &key) const;
};

// "/g/collect?a=1&b=%20" into its pairs; undecodable escapes stay as they are.
Hit ParseHit(const std::string &object);

// The user properties of a hit ("up." and "upn." keys) without their prefix.
std::map<std::string, std::string> UserProperties(const Hit &hit);
