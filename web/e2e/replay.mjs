// Replays what the desktop answered for a model opened from its path, for browser checks that run
// the main window without the desktop. The recording is made by the desktop's test program
// quovix_web_replay_fixtures: one folder with index.json naming, per model, the file of every
// command's reply (JSON text, raw bytes or an error) and the events the stream emitted.
//
// installRecordedBridge(context, recording) puts an IPC bridge object into every page of the
// context before any of its scripts run. It answers:
//   - the stream command by making the recorded shards ready one by one ("native-shard-ready"
//     for each), then replying with the recorded statistics;
//   - the status, shard, instanced-shard and manifest commands for the stream name the page
//     chose, as the desktop would at that moment (a shard not yet ready is an error);
//   - every other recorded command by its arguments; anything else with null.
// Every call is kept in `window.__calls` as [command, arguments]. The replies' files are served
// to the page under /__quovix_replay/ by a route of the context, so no file is inlined.

import { existsSync, readFileSync } from 'node:fs';
import { join, normalize, sep } from 'node:path';

const ROUTE = '/__quovix_replay/';

/** The recording in `dir` (default: $QUOVIX_WEB_REPLAY_DIR), or null when there is none. */
export function loadRecording(dir = process.env.QUOVIX_WEB_REPLAY_DIR) {
  if (!dir) return null;
  const indexPath = join(dir, 'index.json');
  if (!existsSync(indexPath)) return null;
  const index = JSON.parse(readFileSync(indexPath, 'utf8'));
  if (!Array.isArray(index.models) || index.models.length === 0) return null;
  return { dir: normalize(dir), index };
}

/** The recorded model whose file name is `name`, or null. */
export function recordedModel(recording, name) {
  return recording.index.models.find((m) => m.name === name) ?? null;
}

/**
 * Installs the recorded bridge in every page of `context`. `options.answers` maps further
 * command names to fixed replies (for instance `desktop_main_viewer_enabled: true`);
 * `options.shardIntervalMs` spaces the shards out (default 0: one per timer turn).
 */
export async function installRecordedBridge(context, recording, options = {}) {
  await context.route(`**${ROUTE}**`, (route) => {
    const url = new URL(route.request().url());
    const file = normalize(
      join(recording.dir, decodeURIComponent(url.pathname.slice(ROUTE.length))),
    );
    if (!file.startsWith(recording.dir + sep) || !existsSync(file)) {
      return route.fulfill({ status: 404, body: '' });
    }
    return route.fulfill({
      status: 200,
      body: readFileSync(file),
      headers: {
        'Content-Type': 'application/octet-stream',
        'Cross-Origin-Resource-Policy': 'same-origin',
      },
    });
  });
  await context.addInitScript(pageBridge, {
    route: ROUTE,
    models: recording.index.models,
    answers: options.answers ?? {},
    shardIntervalMs: options.shardIntervalMs ?? 0,
  });
}

// Runs in the page, before its own scripts; everything it needs comes in `setup`.
function pageBridge(setup) {
  const calls = [];
  const listeners = new Map();
  // Stream name → { model, ready, done }
  const streams = new Map();
  window.__calls = calls;

  const emit = (event, payload) => {
    for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
  };
  const entries = (model, command) => model.commands.filter((c) => c.command === command);
  const sameArgs = (a, b) =>
    Object.keys(a).every((k) => k === 'cacheKey' || JSON.stringify(a[k]) === JSON.stringify(b[k]));
  const fetchReply = async (entry) => {
    const res = await fetch(setup.route + entry.file);
    if (!res.ok) throw `replay: no file ${entry.file}`;
    if (entry.kind === 'bytes') return res.arrayBuffer();
    const text = await res.text();
    if (entry.kind === 'error') throw JSON.parse(text);
    return JSON.parse(text);
  };
  const streamOf = (args) => streams.get(args?.cacheKey);
  const byIndex = (model, command, index) =>
    entries(model, command).find((e) => e.args.shardIndex === index);

  async function answer(cmd, args) {
    if (Object.prototype.hasOwnProperty.call(setup.answers, cmd)) return setup.answers[cmd];
    if (cmd === 'shared_state_snapshot') return {};
    if (cmd === 'get_geometry_streaming_from_path') {
      const model =
        setup.models.find((m) => m.path === args.path) ??
        setup.models.find((m) => args.path.endsWith('/' + m.name));
      if (!model) throw `read error: No such file or directory (os error 2)`;
      const stream = { model, ready: 0, done: false };
      streams.set(args.cacheKey, stream);
      const reply = fetchReply(entries(model, cmd)[0]);
      for (let i = 0; i < model.shardCount; i++) {
        await new Promise((r) => setTimeout(r, setup.shardIntervalMs));
        stream.ready = i + 1;
        emit('native-shard-ready', { shardIndex: i });
      }
      stream.done = true;
      return reply;
    }
    if (cmd === 'get_native_geometry_cache_stream_status') {
      const s = streamOf(args);
      if (!s) return null;
      const status = await fetchReply(entries(s.model, cmd)[0]);
      return {
        ...status,
        cacheKey: args.cacheKey,
        readyShardCount: s.ready,
        readyMeshes: s.done ? status.readyMeshes : 0,
        done: s.done,
      };
    }
    if (cmd === 'get_native_geometry_cache_packed_shard' || cmd === 'get_native_instanced_shard') {
      const s = streamOf(args);
      if (!s) throw `no cache entry for ${args?.cacheKey}`;
      const entry = byIndex(s.model, cmd, args.shardIndex);
      if (
        cmd === 'get_native_geometry_cache_packed_shard' &&
        (!entry || args.shardIndex >= s.ready)
      )
        throw `shard ${args.shardIndex} not ready for ${args.cacheKey}`;
      return entry ? fetchReply(entry) : new ArrayBuffer(0);
    }
    if (cmd === 'get_native_geometry_cache_manifest') {
      const s = streamOf(args);
      if (!s || s.ready === 0) return null;
      return fetchReply(entries(s.model, cmd)[0]);
    }
    for (const model of setup.models) {
      const entry = entries(model, cmd).find((e) => sameArgs(e.args, args ?? {}));
      if (entry) return fetchReply(entry);
    }
    return null;
  }

  window.__QUOVIX_IPC__ = {
    invoke(cmd, args) {
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      calls.push([cmd, raw ? { bodyBytes: args.byteLength } : args]);
      return answer(cmd, args);
    },
    listen(event, cb) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return () => set.delete(cb);
    },
  };
}

/**
 * The recorded model's meshes, read from its packed shards: express id, positions (Y up,
 * relative to the model's origin shift, as the page receives them) and indices.
 */
export function recordedMeshes(recording, model) {
  const meshes = [];
  for (const entry of model.commands) {
    if (entry.command !== 'get_native_geometry_cache_packed_shard') continue;
    const bytes = readFileSync(join(recording.dir, entry.file));
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const word = (i) => view.getUint32(4 * i, true);
    const n = word(2);
    const poolAt = 32 + 44 * n;
    for (let k = 0; k < n; k++) {
      const at = 8 + 11 * k;
      const offset = word(at + 1);
      const length = word(at + 2);
      const positions = new Float32Array(length);
      for (let i = 0; i < length; i++)
        positions[i] = view.getFloat32(poolAt + 4 * (offset + i), true);
      const indicesAt = poolAt + 4 * (word(3) + word(4));
      const indices = new Uint32Array(word(at + 6));
      for (let i = 0; i < indices.length; i++)
        indices[i] = view.getUint32(indicesAt + 4 * (word(at + 5) + i), true);
      meshes.push({ expressId: word(at), positions, indices });
    }
  }
  return meshes;
}

/** Axis-aligned boxes (Y up) of the given meshes, all of them and per express id. */
export function meshBoxes(meshes) {
  const grow = (box, x, y, z) => {
    box.min = [Math.min(box.min[0], x), Math.min(box.min[1], y), Math.min(box.min[2], z)];
    box.max = [Math.max(box.max[0], x), Math.max(box.max[1], y), Math.max(box.max[2], z)];
  };
  const empty = () => ({
    min: [Infinity, Infinity, Infinity],
    max: [-Infinity, -Infinity, -Infinity],
  });
  const scene = empty();
  const byId = new Map();
  for (const m of meshes) {
    const box = byId.get(m.expressId) ?? empty();
    byId.set(m.expressId, box);
    for (let i = 0; i + 2 < m.positions.length; i += 3) {
      const [x, y, z] = [m.positions[i], m.positions[i + 1], m.positions[i + 2]];
      grow(box, x, y, z);
      grow(scene, x, y, z);
    }
  }
  return { scene, byId };
}

/** The viewer's Y-up point as the camera pose's IFC Z-up one. */
export const toZUp = (p) => [p[0], -p[2], p[1]];

/**
 * Where a perspective camera pose (IFC Z up, the page's camera-pose record) puts an IFC point on
 * its viewport, in viewport pixels; null behind the eye.
 */
export function projectWithPose(pose, p) {
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [
    a[1] * b[2] - a[2] * b[1],
    a[2] * b[0] - a[0] * b[2],
    a[0] * b[1] - a[1] * b[0],
  ];
  const unit = (a) => {
    const l = Math.hypot(...a);
    return [a[0] / l, a[1] / l, a[2] / l];
  };
  const f = unit(sub(pose.target, pose.eye));
  const r = unit(cross(f, [0, 0, 1]));
  const u = cross(r, f);
  const d = sub(p, pose.eye);
  const depth = dot(d, f);
  if (depth <= 0) return null;
  const t = Math.tan(pose.verticalFovRadians / 2);
  const aspect = pose.viewport.width / pose.viewport.height;
  const nx = dot(d, r) / (depth * t * aspect);
  const ny = dot(d, u) / (depth * t);
  return { x: ((nx + 1) / 2) * pose.viewport.width, y: ((1 - ny) / 2) * pose.viewport.height };
}

/** The pixel rectangle (clamped to the viewport) of a Y-up box's eight projected corners. */
export function projectedRect(pose, box) {
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  for (let c = 0; c < 8; c++) {
    const corner = [0, 1, 2].map((k) => ((c >> k) & 1 ? box.max[k] : box.min[k]));
    const p = projectWithPose(pose, toZUp(corner));
    if (!p) return null;
    [x0, y0, x1, y1] = [Math.min(x0, p.x), Math.min(y0, p.y), Math.max(x1, p.x), Math.max(y1, p.y)];
  }
  const w = pose.viewport.width;
  const h = pose.viewport.height;
  return {
    x0: Math.max(0, Math.floor(x0)),
    y0: Math.max(0, Math.floor(y0)),
    x1: Math.min(w - 1, Math.ceil(x1)),
    y1: Math.min(h - 1, Math.ceil(y1)),
  };
}

/**
 * A point of entity `id` that a camera at `eye` (Y up) sees: the centroid of its largest
 * triangle that faces the eye with nothing of the other meshes in front of it. A box's centre
 * may fall into an opening or behind an eave; this point does neither. Null when none is seen.
 */
export function visiblePoint(meshes, id, eye) {
  const sub = (a, b) => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
  const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const cross = (a, b) => [
    a[1] * b[2] - a[2] * b[1],
    a[2] * b[0] - a[0] * b[2],
    a[0] * b[1] - a[1] * b[0],
  ];
  const triangles = (m) => {
    const out = [];
    const p = (i) => [m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]];
    for (let t = 0; t + 2 < m.indices.length; t += 3)
      out.push([p(m.indices[t]), p(m.indices[t + 1]), p(m.indices[t + 2])]);
    return out;
  };
  // Distance along the ray eye + s·dir to the triangle, or Infinity (Möller–Trumbore).
  const along = (dir, [a, b, c]) => {
    const e1 = sub(b, a);
    const e2 = sub(c, a);
    const h = cross(dir, e2);
    const det = dot(e1, h);
    if (Math.abs(det) < 1e-12) return Infinity;
    const s = sub(eye, a);
    const u = dot(s, h) / det;
    if (u < 0 || u > 1) return Infinity;
    const q = cross(s, e1);
    const v = dot(dir, q) / det;
    if (v < 0 || u + v > 1) return Infinity;
    const d = dot(e2, q) / det;
    return d > 0 ? d : Infinity;
  };
  const others = meshes.filter((m) => m.expressId !== id).flatMap(triangles);
  const candidates = meshes
    .filter((m) => m.expressId === id)
    .flatMap(triangles)
    .map((t) => {
      const n = cross(sub(t[1], t[0]), sub(t[2], t[0]));
      const centroid = [0, 1, 2].map((k) => (t[0][k] + t[1][k] + t[2][k]) / 3);
      return { centroid, area: Math.hypot(...n) / 2, facing: dot(n, sub(eye, centroid)) > 0 };
    })
    .filter((c) => c.facing && c.area > 0)
    .sort((x, y) => y.area - x.area);
  for (const { centroid } of candidates) {
    const dir = sub(centroid, eye);
    // Anything met before 99.9 % of the way hides the point.
    if (!others.some((t) => along(dir, t) < 0.999)) return centroid;
  }
  return null;
}
