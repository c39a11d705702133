// Reads the tool's standard output and checks that it is one JSON object per
// line; each argument POINTER=VALUE then checks a member of the last object,
// VALUE compared as JSON text (5, "success", true), POINTER alone that the
// member is there, and !POINTER that it is not. --schema FILE first holds
// the object to the record's schema (docs/zel2-record.schema.json), with the
// keywords that schema uses: type, properties, required,
// additionalProperties, items, maxItems, enum, const, minimum, maximum,
// pattern, anyOf, $ref.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Checks one JSON object from standard input and turns the result into an exit status of 0 or 1.
// main reads the lines, stops at the first that is not a JSON object, and requires exactly one
// object in total. validate then walks schema and value together, calling itself for nested
// members and using hasType for type names, and collects problems in a list instead of stopping at
// the first. The pointer arguments are checked last, and both kinds of failure add to one count.
// An integer must be stored as one, so 5.0 is only a number, and an unknown type name matches
// nothing.
bool hasType(const json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
}

// Adds to problems where value departs from schema; where is its pointer.
void validate(const json& root, const json& schema, const json& value, const std::string& where,
              std::vector<std::string>& problems) {
    // Only references within the same document work: substr(1) drops the "#", so "#/a/b" is looked
    // up as "/a/b" from root. Keywords beside $ref are ignored because of the return.
    if (schema.contains("$ref")) {
        const std::string ref = schema["$ref"];
        validate(root, root.at(json::json_pointer(ref.substr(1))), value, where, problems);
        return;
    }
    const auto problem = [&](const std::string& text) { problems.push_back((where.empty() ? "/" : where) + ": " + text); };
    if (schema.contains("type")) {
        const json& types = schema["type"];
        bool any = false;
        // A type may be a single name or a list; a single name is wrapped in an array so that one
        // loop handles both.
        for (const json& type : types.is_array() ? types : json::array({types})) any = any || hasType(value, type);
        // A value of the wrong type gives this one problem and skips the remaining keywords.
        if (!any) return problem("is " + value.dump() + ", not of type " + types.dump());
    }
    if (schema.contains("enum")) {
        bool found = false;
        for (const json& allowed : schema["enum"]) found = found || allowed == value;
        if (!found) problem(value.dump() + " is none of " + schema["enum"].dump());
    }
    if (schema.contains("const") && schema["const"] != value) problem(value.dump() + " is not " + schema["const"].dump());
    // Both bounds are inclusive. The comparison is made in double, so integers beyond 2^53 may be
    // rounded first.
    if (value.is_number()) {
        if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>()) problem("below the minimum");
        if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>()) problem("above the maximum");
    }
    // regex_search accepts a match anywhere in the string: the pattern "[0-9]" passes "a1b". A
    // pattern that must cover the whole value needs ^ and $.
    if (value.is_string() && schema.contains("pattern") &&
        !std::regex_search(value.get<std::string>(), std::regex(schema["pattern"].get<std::string>())))
        problem(value.dump() + " does not match " + schema["pattern"].dump());
    if (schema.contains("anyOf")) {
        bool any = false;
        for (const json& choice : schema["anyOf"]) {
            // Each choice gets its own list, so the problems of a choice that does not fit stay
            // out of the result; one choice with an empty list is enough.
            std::vector<std::string> found;
            validate(root, choice, value, where, found);
            any = any || found.empty();
        }
        if (!any) problem("matches none of anyOf");
    }
    if (value.is_array() && schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>())
        problem("more than " + schema["maxItems"].dump() + " items");
    if (value.is_array() && schema.contains("items"))
        for (std::size_t i = 0; i < value.size(); ++i)
            validate(root, schema["items"], value[i], where + "/" + std::to_string(i), problems);
    if (value.is_object()) {
        if (schema.contains("required"))
            for (const json& name : schema["required"])
                if (!value.contains(name.get<std::string>())) problem("lacks " + name.dump());
        for (const auto& [key, member] : value.items()) {
            const std::string at = where + "/" + key;
            // A named property is held to its own schema, and additionalProperties applies only to
            // the other keys. Without either, a key is accepted.
            if (schema.contains("properties") && schema["properties"].contains(key)) {
                validate(root, schema["properties"][key], member, at, problems);
            } else if (schema.contains("additionalProperties")) {
                const json& extra = schema["additionalProperties"];
                if (extra.is_boolean()) {
                    // Added directly rather than through problem, which would report the enclosing
                    // object's pointer instead of the key's.
                    if (!extra.get<bool>()) problems.push_back(at + ": a field the schema does not name");
                } else {
                    validate(root, extra, member, at, problems);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Stays null without --schema, which is how the code below knows to skip validation.
    json schema;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--schema") {
        std::ifstream in(argv[2]);
        if (!in) {
            std::printf("no schema in %s\n", argv[2]);
            return 1;
        }
        schema = json::parse(in);
        first = 3;
    }
    nlohmann::json last;
    std::string line;
    int objects = 0;
    while (std::getline(std::cin, line)) {
        // getline removes only the line feed, so the carriage return of a CRLF line end is dropped
        // here; a line with nothing else then counts as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // accept tests without throwing, so bad output is reported with its text before parse sees
        // it.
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
    // Also catches empty input, with a count of 0. Past this point last is the only object.
    if (objects != 1) {
        std::printf("%d JSON objects, not one\n", objects);
        return 1;
    }
    int failures = 0;
    if (!schema.is_null()) {
        std::vector<std::string> problems;
        // The schema is passed twice: as the root that $ref is resolved against, and as the part
        // to apply first.
        validate(schema, schema, last, "", problems);
        for (const std::string& problem : problems) std::printf("schema: %s\n", problem.c_str());
        failures += static_cast<int>(problems.size());
    }
    for (int i = first; i < argc; ++i) {
        std::string check = argv[i];
        const bool absent = !check.empty() && check[0] == '!';
        if (absent) check.erase(0, 1);
        // The first "=" splits the argument, so VALUE may contain more of them, but a pointer
        // cannot contain one. Without "=", find gives npos and substr takes the whole text as the
        // pointer.
        const auto equals = check.find('=');
        const nlohmann::json::json_pointer pointer(check.substr(0, equals));
        if (absent || equals == std::string::npos) {
            // Equality covers both forms: with "!" the member must not be there, and without it
            // the member must be.
            if (last.contains(pointer) == absent) {
                std::printf("%s: %s\n", check.c_str(), absent ? "present" : "missing");
                ++failures;
            }
            continue;
        }
        const std::string want = check.substr(equals + 1);
        if (!last.contains(pointer)) {
            std::printf("%s: missing\n", check.c_str());
            // VALUE must itself be JSON. An unquoted success is not, so it counts as a mismatch
            // here rather than making parse throw.
            ++failures;
        } else if (!nlohmann::json::accept(want) || last[pointer] != nlohmann::json::parse(want)) {
            std::printf("%s: is %s\n", check.c_str(), last[pointer].dump().c_str());
            ++failures;
        }
    }
    if (failures != 0) std::printf("in: %s\n", last.dump().c_str());
    return failures == 0 ? 0 : 1;
}
