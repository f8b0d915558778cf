// Small IFCX stacks written by the tests: node records built as JSON, files in a fresh folder.
#pragma once

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quovix::ifcx_test {

using Json = nlohmann::json;

inline Json header() {
    return Json{{"ifcxVersion", "ifcx_alpha"}, {"author", "tests"}};
}

// One node record; empty maps are left out.
inline Json node(const std::string& path, Json attributes = Json::object(),
                 Json children = Json::object(), Json inherits = Json::object()) {
    Json n{{"path", path}};
    if (!children.empty()) n["children"] = std::move(children);
    if (!inherits.empty()) n["inherits"] = std::move(inherits);
    if (!attributes.empty()) n["attributes"] = std::move(attributes);
    return n;
}

// The class is an object, not a bare string: cls("IfcWall") gives {"code": "IfcWall"}.
inline Json cls(const std::string& code) {
    return Json{{"code", code}};
}

// A unit triangle in the z = 0 plane.
inline Json triangle_mesh() {
    return Json{{"points", Json::array({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})},
                {"faceVertexIndices", Json::array({0, 1, 2})}};
}

// An entity of type `type` carrying a triangle.
inline Json element(const std::string& path, const std::string& type, Json extra = Json::object()) {
    Json attributes{{"bsi::ifc::class", cls(type)}, {"usd::usdgeom::mesh", triangle_mesh()}};
    // Runs after the defaults, so an extra attribute with the same key replaces the whole value,
    // for instance the triangle with another mesh.
    for (auto& [k, v] : extra.items()) attributes[k] = v;
    return node(path, std::move(attributes));
}

inline std::string file_text(const Json& data) {
    return Json{{"header", header()}, {"data", data}}.dump();
}

// Owns its directory until destruction; copying is deleted because two owners would remove the
// same one.
class Folder {
public:
    Folder() {
        // The process id keeps parallel test processes apart and the counter keeps folders within
        // one process apart: process 412 first gets "quovix-ifcx-412-1". remove_all then clears
        // what an earlier process with the same id left.
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("quovix-ifcx-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~Folder() {
        // With an error code a failed removal is ignored; a throw from the destructor would end
        // the program.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The stream is closed before the path is returned, so a reader sees the complete text.
    std::string write(const std::string& name, const std::string& text) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string layer(const std::string& name, const Json& data) const {
        return write(name, file_text(data));
    }
    // Only joins the names, so it can also name a file that does not exist.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

} // namespace quovix::ifcx_test
