// Reads the tool's standard output and checks that it is one JSON object per
// line; each argument POINTER=VALUE then checks a member of the last object,
// VALUE compared as JSON text (5, "success", true), POINTER alone that the
// member is there, and !POINTER that it is not.
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    nlohmann::json last;
    std::string line;
    int objects = 0;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!nlohmann::json::accept(line)) {
            std::printf("not JSON: %s\n", line.c_str());
            return 1;
        }
        last = nlohmann::json::parse(line);
        if (!last.is_object()) {
            std::printf("not an object: %s\n", line.c_str());
            return 1;
        }
        ++objects;
    }
    if (objects != 1) {
        std::printf("%d JSON objects, not one\n", objects);
        return 1;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string check = argv[i];
        const bool absent = !check.empty() && check[0] == '!';
        if (absent) check.erase(0, 1);
        const auto equals = check.find('=');
        const nlohmann::json::json_pointer pointer(check.substr(0, equals));
        if (absent || equals == std::string::npos) {
            if (last.contains(pointer) == absent) {
                std::printf("%s: %s\n", check.c_str(), absent ? "present" : "missing");
                ++failures;
            }
            continue;
        }
        const std::string want = check.substr(equals + 1);
        if (!last.contains(pointer)) {
            std::printf("%s: missing\n", check.c_str());
            ++failures;
        } else if (!nlohmann::json::accept(want) || last[pointer] != nlohmann::json::parse(want)) {
            std::printf("%s: is %s\n", check.c_str(), last[pointer].dump().c_str());
            ++failures;
        }
    }
    if (failures != 0) std::printf("in: %s\n", last.dump().c_str());
    return failures == 0 ? 0 : 1;
}
