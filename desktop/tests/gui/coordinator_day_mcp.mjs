// The MCP part of the coordinator's day: the SDK's own client over `quovix-cli mcp` lists the
// tools, selects the elements of one class, reads the selection and the camera, sets a camera
// pose turned from the one read, and reads the camera again; the screenshot tool's pictures
// before and after the pose are written to OUT_DIR (mcp-before.png, mcp-after.png). Prints one
// JSON line for the smoke to judge.
//
//   node coordinator_day_mcp.mjs MCP_PACKAGE_DIR PATH/TO/quovix-cli IFC_CLASS OUT_DIR
//
// MCP_PACKAGE_DIR is the folder whose node_modules holds @modelcontextprotocol/sdk (exits 77
// without it).
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [packages, cli, kind, out] = process.argv.slice(2);
if (!packages || !cli || !kind || !out) {
  console.error('usage: coordinator_day_mcp.mjs MCP_PACKAGE_DIR QUOVIX_CLI IFC_CLASS OUT_DIR');
  process.exit(2);
}
const sdk = join(packages, 'node_modules', '@modelcontextprotocol', 'sdk', 'dist', 'esm', 'client');
let Client, StdioClientTransport;
try {
  ({ Client } = await import(pathToFileURL(join(sdk, 'index.js')).href));
  ({ StdioClientTransport } = await import(pathToFileURL(join(sdk, 'stdio.js')).href));
} catch {
  process.exit(77);
}

// A tool's answer as the app wrote it: the first text item parsed when it is JSON.
const answer = (result) => {
  const text = result?.content?.find((c) => c.type === 'text')?.text ?? '';
  try {
    return { isError: !!result.isError, value: JSON.parse(text) };
  } catch {
    return { isError: !!result.isError, value: text };
  }
};

// The screenshot tool's picture written to a file; its path, or null when it gave none.
const picture = async (name) => {
  const result = await client.callTool({ name: 'screenshot', arguments: {} });
  const image = result?.content?.find((c) => c.type === 'image');
  if (!image?.data) return null;
  const path = join(out, name);
  writeFileSync(path, Buffer.from(image.data, 'base64'));
  return path;
};

const client = new Client({ name: 'coordinator-day', version: '1' });
await client.connect(new StdioClientTransport({ command: cli, args: ['mcp'], env: process.env }));
const tools = (await client.listTools()).tools.map((t) => t.name);
const selected = answer(await client.callTool({ name: 'select_elements', arguments: { type: kind } }));
const selection = answer(await client.callTool({ name: 'get_selection', arguments: {} }));
const before = answer(await client.callTool({ name: 'get_camera', arguments: {} }));
const pose = before.value?.pose;
let set = null;
let shots = null;
let after = null;
let wanted = null;
if (pose && Array.isArray(pose.eye) && Array.isArray(pose.target)) {
  // The eye turned a quarter round the target, its height kept: a pose the fitted view is not.
  const [dx, dy] = [pose.eye[0] - pose.target[0], pose.eye[1] - pose.target[1]];
  wanted = { ...pose, eye: [pose.target[0] - dy, pose.target[1] + dx, pose.eye[2]] };
  shots = { before: await picture('mcp-before.png') };
  set = answer(await client.callTool({ name: 'set_camera', arguments: { pose: wanted } }));
  // The renderer takes the pose on its own loop: read until it shows, a few seconds at most.
  for (let i = 0; i < 40; i++) {
    after = answer(await client.callTool({ name: 'get_camera', arguments: {} }));
    const eye = after.value?.pose?.eye;
    if (eye && eye.every((v, k) => Math.abs(v - wanted.eye[k]) < 1e-3)) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  // The renderer draws the pose a frame or two after it takes it.
  await new Promise((r) => setTimeout(r, 1500));
  shots.after = await picture('mcp-after.png');
}
console.log(JSON.stringify({ tools, selected, selection, before, wanted, set, after, shots }));
await client.close();
