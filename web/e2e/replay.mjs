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
