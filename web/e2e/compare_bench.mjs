// Compare models in the browser build on the 20 MB synthetic model (QUOVIX_BENCH_MODEL names
// another) against a revision with every 50th wall renamed: both dropped in, one run with the
// page's meshes hashed, its time from the click to the counts, and the page's long tasks (over
// 50 ms) while it runs, with what ran in each long frame. Prints `name: value` lines; asserts only
// that the run finished with the renamed walls as modified. QUOVIX_BENCH_PROFILE=1 adds a CPU
// profile's busy stretches over 50 ms (tasks that follow each other count as one). Skips (77)
// without Chromium, the model, the engine module or WebGPU.

import { existsSync, readFileSync } from 'node:fs';
import { expect } from './browser.mjs';
import { dropFiles, sampleSession, skip, waitReady } from './session.mjs';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';
if (!existsSync(MODEL)) skip(`no model at ${MODEL}`);
const text = readFileSync(MODEL, 'latin1');
let walls = 0;
const revision = text.replace(/(=IFCWALL[A-Z]*\('[^']*',[^,]*,)'([^']*)'/g, (all, head, name) =>
  walls++ % 50 === 0 ? `${head}'${name} (revised)'` : all,
);
const renamed = Math.ceil(walls / 50);

await sampleSession(
  { models: [], page: { viewport: { width: 1400, height: 860 } } },
  async ({ page, check }) => {
    await check('the synthetic model against its revision', async () => {
      const t0 = Date.now();
      await dropFiles(page, [
        ['base.ifc', Buffer.from(text, 'latin1')],
        ['revision.ifc', Buffer.from(revision, 'latin1')],
      ]);
      await waitReady(page, 280_000);
      const loadMs = Date.now() - t0;
      await page.locator('[data-browser-tab="compare"]').click();
      await page.evaluate(() => {
        window.__compareLongTasks = [];
        window.__compareLongFrames = [];
        new PerformanceObserver((list) => {
          for (const e of list.getEntries())
            window.__compareLongTasks.push({ start: e.startTime, duration: e.duration });
        }).observe({ type: 'longtask' });
        // What ran in each long frame, to tell which code a long task belongs to.
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            const scripts = (e.scripts ?? [])
              .filter((x) => x.duration >= 10)
              .map(
                (x) =>
                  `${x.invoker || x.invokerType} ${x.sourceFunctionName}@${(x.sourceURL ?? '').split('/').pop()}:${x.sourceCharPosition} ${x.duration.toFixed(0)}ms`,
              );
            window.__compareLongFrames.push(
              `${e.duration.toFixed(0)}ms (render ${(e.duration - (e.renderStart ? e.renderStart - e.startTime : e.duration)).toFixed(0)}ms) ${scripts.join(' | ')}`,
            );
          }
        }).observe({ type: 'long-animation-frame' });
      });
      // QUOVIX_BENCH_PROFILE=1: a CPU profile of the run, its long stretches by function.
      const cdp = process.env.QUOVIX_BENCH_PROFILE
        ? await page.context().newCDPSession(page)
        : null;
      if (cdp) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.setSamplingInterval', { interval: 250 });
        await cdp.send('Profiler.start');
      }
      // A named busy stretch at a known page time ties the profile's clock to the page's.
      const marker = cdp
        ? await page.evaluate(() => {
            const at = performance.now();
            (function quovixBenchMarker() {
              const end = performance.now() + 8;
              while (performance.now() < end);
            })();
            return at;
          })
        : 0;
      const start = await page.evaluate(() => performance.now());
      await page.locator('[data-compare-run]').click();
      await page.locator('[data-compare-count="modified"]').waitFor({ timeout: 280_000 });
      const end = await page.evaluate(() => performance.now());
      const tasks = await page.evaluate(() => window.__compareLongTasks);
      const long = tasks.map((t) => t.duration);
      if (cdp) {
        const { profile } = await cdp.send('Profiler.stop');
        for (const line of longStretches(profile)) console.log(line);
        for (const line of longTaskProfiles(profile, marker, tasks)) console.log(line);
      }
      const frames = await page.evaluate(() => window.__compareLongFrames);
      const modified = Number(
        await page.locator('[data-compare-count="modified"] .compare-count-n').innerText(),
      );
      console.log(
        [
          `compare_browser_load_both_ms: ${loadMs}`,
          `compare_browser_run_ms: ${(end - start).toFixed(0)}`,
          `compare_browser_modified: ${modified}`,
          `compare_browser_long_tasks: ${long.length}`,
          `compare_browser_longest_task_ms: ${Math.max(0, ...long).toFixed(0)}`,
        ].join('\n'),
      );
      for (const f of frames) console.log(`compare_browser_long_frame: ${f}`);
      expect(modified === renamed, `${modified} modified, ${renamed} walls renamed`);
    });
  },
);

// Each long task's samples (the profile's clock set by the marker's first sample): the functions
// with most self time, and the outermost of ours each sample ran within (the async function a
// continuation resumed, the callback a timer or frame called) and each of ours with the time
// spent in it and what it called, as `name ms`.
function longTaskProfiles(profile, markerAt, tasks) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const times = [];
  let t = profile.startTime;
  for (const dt of profile.timeDeltas) times.push((t += dt));
  const markIndex = profile.samples.findIndex(
    (id) => byId.get(id)?.callFrame.functionName === 'quovixBenchMarker',
  );
  if (markIndex < 0) return ['compare_browser_long_task_profile: no marker sample'];
  const offsetUs = times[markIndex] - markerAt * 1000;
  const name = (f) =>
    `${f.functionName || '(anon)'}@${(f.url || '').split('/').pop()}:${f.lineNumber}`;
  const ours = (f) => /\/assets\//.test(f.url || '');
  return tasks
    .filter((task) => task.duration > 50)
    .map((task) => {
      const from = offsetUs + task.start * 1000;
      const to = from + task.duration * 1000;
      const self = new Map();
      const outer = new Map();
      const inside = new Map();
      profile.samples.forEach((id, i) => {
        if (times[i] < from || times[i] > to) return;
        const dt = profile.timeDeltas[i + 1] ?? 0;
        const node = byId.get(id);
        const k = name(node.callFrame);
        self.set(k, (self.get(k) ?? 0) + dt);
        let top = null;
        const seen = new Set();
        for (let n = node; n; n = byId.get(parent.get(n.id))) {
          if (!ours(n.callFrame)) continue;
          top = n;
          const k = name(n.callFrame);
          if (seen.has(k)) continue;
          seen.add(k);
          inside.set(k, (inside.get(k) ?? 0) + dt);
        }
        const o = top ? name(top.callFrame) : '(outside)';
        outer.set(o, (outer.get(o) ?? 0) + dt);
      });
      const list = (m, n = 6) =>
        [...m]
          .sort((a, b) => b[1] - a[1])
          .slice(0, n)
          .map(([k, us]) => `${k} ${(us / 1000).toFixed(0)}ms`)
          .join(' | ');
      return `compare_browser_long_task_profile: ${task.duration.toFixed(0)}ms self: ${list(self)} within: ${list(outer)} inclusive: ${list(inside, 10)}`;
    });
}

// Stretches of the profile without idle samples longer than 50 ms, each with the functions
// that took most of it (self time), as `file:line:column name ms`.
function longStretches(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  // Garbage collection is work of the task it interrupts; idle and the browser's own are not.
  const idle = (n) => ['(idle)', '(program)'].includes(n.callFrame.functionName);
  const out = [];
  let t = profile.startTime;
  let run = null;
  const close = () => {
    if (run && run.end - run.start > 50_000) {
      const top = [...run.self].sort((a, b) => b[1] - a[1]).slice(0, 6);
      out.push(
        `compare_browser_long_stretch: ${((run.end - run.start) / 1000).toFixed(0)}ms ` +
          top.map(([k, us]) => `${k} ${(us / 1000).toFixed(0)}ms`).join(' | '),
      );
    }
    run = null;
  };
  profile.samples.forEach((id, i) => {
    const dt = profile.timeDeltas[i] ?? 0;
    t += dt;
    const node = byId.get(id);
    if (!node || idle(node)) return close();
    run ??= { start: t - dt, end: t, self: new Map() };
    run.end = t;
    const f = node.callFrame;
    const key = `${(f.url || '').split('/').pop()}:${f.lineNumber}:${f.columnNumber} ${f.functionName || '(anon)'}`;
    run.self.set(key, (run.self.get(key) ?? 0) + dt);
  });
  close();
  return out;
}
