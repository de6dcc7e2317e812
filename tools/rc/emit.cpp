/*
 * Turns a compiled script into two texts: C++ source that holds the resources as byte arrays, and
 * a make rule that lists the files read. GeneratedSource writes the arrays first and the entry
 * table after them; the two loops pair up by index, so entry 3 points at kResource3. Both
 * functions only build strings, and writing them to disk is left to the caller.
 */
#include "rc/emit.h"

#include "rc/blob.h"

namespace kv::rc {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The script's file name for a comment: printable ASCII only.
std::string CommentName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (char& c : name) {
        // A newline would end the // comment early, so it becomes '?'. A byte above 0x7E is caught
        // whether char is signed (negative, so below 0x20) or unsigned.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return name;
}

void ByteArray(std::string& out, std::size_t index, const std::vector<unsigned char>& bytes) {
    out += "const unsigned char kResource" + std::to_string(index) + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += i % 16 == 0 ? "\n    " : " ";
        out += "0x";
        // High half first: the byte 0x3F is written as '3' and 'f'.
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
        out += ',';
    }
    out += "\n};\n";
}

std::string EscapeForMake(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

std::string GeneratedSource(const Script& script, const std::string& scriptPath) {
    std::string out = "// The resources of " + CommentName(scriptPath) +
                      ", made by rc (tools/rc) at build time: edit the script, not this file.\n"
                      "#include \"kv/resource.h\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < script.resources.size(); ++i) ByteArray(out, i, Encode(script.resources[i]));
    // C++ has no array of length zero, so an empty script gets a null pointer and a count of 0 in
    // place of kEntries.
    if (script.resources.empty()) {
        out += "\nconst kv::res::Table kTable = {nullptr, 0};\n";
    } else {
        out += "\nconst kv::res::Entry kEntries[] = {\n";
        for (std::size_t i = 0; i < script.resources.size(); ++i) {
            const Resource& r = script.resources[i];
            std::string name = "kResource" + std::to_string(i);
            out += "    {" + std::to_string(r.type) + ", " + std::to_string(r.id) + ", " + name + ", sizeof " + name +
                   "},  // " + TypeName(r.type) + " " + std::to_string(r.id) + "\n";
        }
        out += "};\nconst kv::res::Table kTable = {kEntries, sizeof kEntries / sizeof kEntries[0]};\n";
    }
    out +=
        "\n// The table is found while the module that holds it is loaded.\n"
        "struct Registration {\n"
        "    Registration() { kv::res::Register(&kTable); }\n"
        "    ~Registration() { kv::res::Unregister(&kTable); }\n"
        "    Registration(const Registration&) = delete;\n"
        "    Registration& operator=(const Registration&) = delete;\n"
        "};\n"
        "const Registration kRegistration;\n\n"
        "}  // namespace\n";
    return out;
}

std::string Depfile(const std::string& output, const std::vector<std::string>& files) {
    std::string out = EscapeForMake(output) + ":";
    for (const auto& f : files) out += " \\\n  " + EscapeForMake(f);
    return out + "\n";
}

}  // namespace kv::rc
