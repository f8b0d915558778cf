#version 450
// Writes value = index * 3 + 1 into each word of a storage buffer, 64 invocations a group.
layout(local_size_x = 64) in;

layout(set = 0, binding = 0) buffer Words {
    uint words[];
} out_words;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < out_words.words.length()) out_words.words[i] = i * 3u + 1u;
}
