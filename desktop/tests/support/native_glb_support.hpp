// Small glTF models made in the tests: a document with one buffer, written as GLB, as glTF with
// the buffer embedded as base64, or as glTF beside a separate ".bin" file.
#pragma once

#include "base64.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quovix::glb_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using test_support::base64;

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

struct Builder {
    Json doc = Json{{"asset", {{"version", "2.0"}}}};
    std::vector<std::uint8_t> bin;

    std::size_t push(Json& list, Json value) {
        list.push_back(std::move(value));
        return list.size() - 1;
    }
    Json& list(const char* key) {
        if (!doc.contains(key)) doc[key] = Json::array();
        return doc[key];
    }

    // A tightly packed accessor over new bytes in the one buffer.
    std::size_t accessor(const void* data, std::size_t bytes, std::size_t count, int component,
                         const char* type) {
        while (bin.size() % 4) bin.push_back(0);
        const std::size_t offset = bin.size();
        bin.resize(offset + bytes);
        std::memcpy(bin.data() + offset, data, bytes);
        const std::size_t view = push(
            list("bufferViews"), {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", bytes}});
        return push(
            list("accessors"),
            {{"bufferView", view}, {"componentType", component}, {"count", count}, {"type", type}});
    }
    std::size_t vec3(const std::vector<float>& v) {
        return accessor(v.data(), v.size() * 4, v.size() / 3, 5126, "VEC3");
    }
    std::size_t indices16(const std::vector<std::uint16_t>& v) {
        return accessor(v.data(), v.size() * 2, v.size(), 5123, "SCALAR");
    }
    std::size_t indices32(const std::vector<std::uint32_t>& v) {
        return accessor(v.data(), v.size() * 4, v.size(), 5125, "SCALAR");
    }

    // A mesh of one primitive.
    std::size_t mesh(std::size_t position, std::optional<std::size_t> indices = {}, int mode = 4,
                     std::optional<std::size_t> normal = {}) {
        Json primitive{{"attributes", {{"POSITION", position}}}, {"mode", mode}};
        if (normal) primitive["attributes"]["NORMAL"] = *normal;
        if (indices) primitive["indices"] = *indices;
        return push(list("meshes"), {{"primitives", Json::array({primitive})}});
    }
    std::size_t node(Json node) { return push(list("nodes"), std::move(node)); }
    void scene(std::vector<std::size_t> roots) {
        Json scene = Json::object();
        scene["nodes"] = roots;
        doc["scenes"] = Json::array({scene});
        doc["scene"] = 0;
    }

    // The one buffer with `uri` (none: the GLB binary chunk) and the bytes' length.
    void buffer(std::optional<std::string> uri, std::optional<std::size_t> length = {}) {
        Json b{{"byteLength", length.value_or(bin.size())}};
        if (uri) b["uri"] = *uri;
        doc["buffers"] = Json::array({b});
    }

    // GLB: header, JSON chunk padded with spaces, and the binary chunk unless `binary` is off.
    std::vector<std::uint8_t> glb(bool binary = true) {
        if (!doc.contains("buffers")) buffer(std::nullopt);
        std::string text = doc.dump();
        while (text.size() % 4) text += ' ';
        std::vector<std::uint8_t> padded = bin;
        while (padded.size() % 4) padded.push_back(0);
        std::vector<std::uint8_t> out;
        const std::size_t total = 12 + 8 + text.size() + (binary ? 8 + padded.size() : 0);
        put32(out, 0x46546C67);
        put32(out, 2);
        put32(out, static_cast<std::uint32_t>(total));
        put32(out, static_cast<std::uint32_t>(text.size()));
        put32(out, 0x4E4F534A);
        out.insert(out.end(), text.begin(), text.end());
        if (binary) {
            put32(out, static_cast<std::uint32_t>(padded.size()));
            put32(out, 0x004E4942);
            out.insert(out.end(), padded.begin(), padded.end());
        }
        return out;
    }
    // JSON glTF with the buffer embedded as a data URI.
    std::string embedded() {
        buffer("data:application/octet-stream;base64," + base64(bin));
        return doc.dump();
    }
};

// The unit box: 8 corners, 12 triangles, indices as u16.
inline Builder box() {
    Builder b;
    const std::vector<float> corners{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0,
                                     0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    const std::vector<std::uint16_t> faces{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    const std::size_t mesh = b.mesh(b.vec3(corners), b.indices16(faces));
    b.scene({b.node({{"mesh", mesh}, {"name", "Box"}})});
    return b;
}

// One triangle (0,0,0), (1,0,0), (0,1,0) under the node `node` (its mesh is set here).
inline Builder triangle(Json node = Json::object(), int mode = 4) {
    Builder b;
    node["mesh"] = b.mesh(b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0}), std::nullopt, mode);
    b.scene({b.node(std::move(node))});
    return b;
}

// `length` nodes, each the only child of the one before; the last holds a triangle.
inline Builder chain(std::size_t length) {
    Builder b;
    const std::size_t mesh = b.mesh(b.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    for (std::size_t i = 0; i < length; ++i) {
        Json n = i + 1 < length ? Json{{"children", Json::array({i + 1})}} : Json{{"mesh", mesh}};
        b.node(std::move(n));
    }
    b.scene({0});
    return b;
}

// A folder of its own for one test.
class Folder {
public:
    Folder() {
        static std::atomic<int> serial{0};
        root_ = fs::temp_directory_path() /
                ("quovix-glb-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~Folder() { fs::remove_all(root_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const fs::path& root() const { return root_; }
    fs::path write(const std::string& name, const void* data, std::size_t size) const {
        const fs::path path = root_ / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        return write(name, bytes.data(), bytes.size());
    }
    fs::path write(const std::string& name, const std::string& text) const {
        return write(name, text.data(), text.size());
    }

private:
    fs::path root_;
};

} // namespace quovix::glb_test
