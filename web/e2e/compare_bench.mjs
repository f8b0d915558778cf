// Compare models in the browser build on the 20 MB synthetic model (QUOVIX_BENCH_MODEL names
// another) against a revision with every 50th wall renamed: both dropped in, one run with the
// page's meshes hashed, its time from the click to the counts, and the page's long tasks (over
// 50 ms) while it runs. Prints `name: value` lines; asserts only that the run finished with the
// renamed walls as modified. Skips (77) without Chromium, the model, the engine module or WebGPU.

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
        new PerformanceObserver((list) => {
          for (const e of list.getEntries()) window.__compareLongTasks.push(e.duration);
        }).observe({ type: 'longtask' });
      });
      const start = await page.evaluate(() => performance.now());
      await page.locator('[data-compare-run]').click();
      await page.locator('[data-compare-count="modified"]').waitFor({ timeout: 280_000 });
      const end = await page.evaluate(() => performance.now());
      const long = await page.evaluate(() => window.__compareLongTasks);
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
      expect(modified === renamed, `${modified} modified, ${renamed} walls renamed`);
    });
  },
);
