// Checks a GLB file with readers no one here wrote: the Khronos glTF validator (npm
// gltf-validator) and @gltf-transform/core. Prints one JSON object: the validator's error count
// and messages, the numbers of nodes and meshes read back, the scene's bounds, and each element's
// box (by the "expressId" of its node extras) after every node transform.
//
//   node oracles/glb_check.mjs FILE [--boxes EXPECTED.json] [--tolerance METRES]
//
// With --boxes (JSON {"id": [min x, y, z, max x, y, z]}), every element read back must have an
// expected box within the tolerance (default 0.001) and every expected element must be there.
// Exits 1 on a validator error or a box that does not match, 77 when a package is missing.
import { readFileSync } from "node:fs";

let validator, core;
try {
  validator = (await import("gltf-validator")).default;
  core = await import("@gltf-transform/core");
} catch {
  console.error("gltf-validator or @gltf-transform/core is not installed");
  process.exit(77);
}

const usage = () => {
  console.error("usage: glb_check.mjs FILE [--boxes EXPECTED.json] [--tolerance METRES]");
  process.exit(2);
};
const args = process.argv.slice(2);
const file = args.shift();
if (!file) usage();
let expectedFile = null;
let tolerance = 0.001;
while (args.length) {
  const flag = args.shift();
  if (flag === "--boxes" && args.length) expectedFile = args.shift();
  else if (flag === "--tolerance" && args.length) tolerance = Number(args.shift());
  else usage();
}

const bytes = new Uint8Array(readFileSync(file));
const report = await validator.validateBytes(bytes, { maxIssues: 100 });
const errors = report.issues.messages
  .filter((m) => m.severity === 0)
  .map((m) => `${m.code} ${m.pointer ?? ""}: ${m.message}`);

// The reader refuses files that require an extension it does not know; these two change
// nothing it reads (quantised attributes are ordinary normalised accessors to it).
class Known extends core.Extension {
  read() {
    return this;
  }
  write() {
    return this;
  }
}
class Quantization extends Known {
  static EXTENSION_NAME = "KHR_mesh_quantization";
  extensionName = "KHR_mesh_quantization";
}
class Unlit extends Known {
  static EXTENSION_NAME = "KHR_materials_unlit";
  extensionName = "KHR_materials_unlit";
}
const io = new core.PlatformIO().registerExtensions([Quantization, Unlit]);
const doc = await io.readBinary(bytes);
const root = doc.getRoot();

const apply = (m, p) => [
  m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
  m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
  m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14],
];
const grow = (box, p) => {
  for (let k = 0; k < 3; ++k) {
    box[k] = Math.min(box[k], p[k]);
    box[3 + k] = Math.max(box[3 + k], p[k]);
  }
};
const empty = () => [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
const elements = {};
const bounds = empty();
const element = [0, 0, 0];
for (const node of root.listNodes()) {
  const mesh = node.getMesh();
  if (!mesh) continue;
  const world = node.getWorldMatrix();
  const id = node.getExtras()?.expressId;
  for (const primitive of mesh.listPrimitives()) {
    const position = primitive.getAttribute("POSITION");
    for (let i = 0; i < position.getCount(); ++i) {
      const p = apply(world, position.getElement(i, element));
      grow(bounds, p);
      if (id !== undefined) grow((elements[id] ??= empty()), p);
    }
  }
}

const mismatches = [];
if (expectedFile) {
  const expected = JSON.parse(readFileSync(expectedFile, "utf8"));
  for (const [id, box] of Object.entries(elements)) {
    const want = expected[id];
    if (!want) {
      mismatches.push(`#${id}: not in the expected boxes`);
      continue;
    }
    const worst = Math.max(...box.map((v, k) => Math.abs(v - want[k])));
    if (!(worst <= tolerance)) mismatches.push(`#${id}: off by ${worst}`);
  }
  for (const id of Object.keys(expected))
    if (!elements[id]) mismatches.push(`#${id}: missing from the file`);
}

console.log(
  JSON.stringify({
    numErrors: report.issues.numErrors,
    errors,
    nodes: root.listNodes().length,
    meshes: root.listMeshes().length,
    bounds,
    elements: Object.keys(elements).length,
    mismatches,
  }),
);
process.exit(report.issues.numErrors === 0 && mismatches.length === 0 ? 0 : 1);
