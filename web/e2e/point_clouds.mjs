// Scans in the browser build in Debian's Chromium (WebGPU on SwiftShader): simple.laz dropped on
// the viewer streams into the point layer (in the decode worker) and draws; its silhouette reads
// darker with eye-dome lighting on than off; a pick on it names the scan as a point; the measure
// tool snaps to its points as scan points; a truncated LAS dropped after it shows "Couldn’t open
// this point cloud" with the reader's message and the scan stays; removing the scan from the
// model tree takes its points away.
//
// Usage: node e2e/point_clouds.mjs
//   QUOVIX_SHARED_DIR  the shared folder with pointclouds/las (default ../../shared)
//   QUOVIX_E2E_OUT     where screenshots go (default /tmp)
// Exits 77 (skipped) without Chromium, the samples, the engine module in the build, or WebGPU.

import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, webDir } from './browser.mjs';
import { dropFile, runSteps, sampleSession, shooter, skip } from './session.mjs';

const LAS_DIR = resolve(
  process.env.QUOVIX_SHARED_DIR ?? resolve(webDir, '../../shared'),
  'pointclouds/las',
);
const LAZ = join(LAS_DIR, 'simple.laz');
const LAS = join(LAS_DIR, 'simple.las');
if (!existsSync(LAZ) || !existsSync(LAS)) skip(`no simple.laz and simple.las in ${LAS_DIR}`);

const shoot = shooter('point-clouds');
const LOAD_TIMEOUT = Number(process.env.QUOVIX_LOAD_TIMEOUT ?? 90_000);

/** The pixels of the canvas's open middle (below the toolbars, left of the view cube) that are
 * not its clear colour. */
function covered(png, canvas) {
  const box = {
    x: canvas.x + 0.02 * canvas.width,
    y: canvas.y + 0.3 * canvas.height,
    width: 0.83 * canvas.width,
    height: 0.65 * canvas.height,
  };
  const at = (x, y) => {
    const i = (y * png.width + x) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  const bg = at(Math.round(box.x) + 2, Math.round(box.y + box.height) - 2);
  let n = 0;
  let total = 0;
  const rows = [];
  for (let y = Math.round(box.y); y < box.y + box.height; y += 2) {
    for (let x = Math.round(box.x); x < box.x + box.width; x += 2) {
      total++;
      const p = at(x, y);
      if (Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) > 30) {
        n++;
        rows.push([x, y]);
      }
    }
  }
  return { share: n / total, pixels: rows, at };
}

const luma = (p) => 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];

await sampleSession({ models: [] }, async ({ page, check, fail }) => {
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  const laz = readFileSync(LAZ);
  let box = await page.locator('.ifc-canvas').boundingBox();
  let off = null;
  let on = null;

  await runSteps({ check, fail }, [
    [
      'simple.laz dropped on the viewer streams every point into the point layer',
      async () => {
        await dropFile(page, 'simple.laz', laz);
        try {
          await page.waitForFunction(() => window.__q13Ready?.().ready === true, null, {
            timeout: LOAD_TIMEOUT,
          });
        } catch (e) {
          const state = await page.evaluate(() => window.__q13Ready?.());
          throw new Error(`${e.message}\n${JSON.stringify(state)}\n${logs.join('\n')}`);
        }
        // The side panels open with the first model, so the canvas has moved since the page came
        // up: pixels and picks are measured on where it is now.
        box = await page.locator('.ifc-canvas').boundingBox();
        const line = logs.find((l) => l.startsWith('[scan] simple.laz: '));
        expect(line === '[scan] simple.laz: 1065 points', `log: ${line}`);
        // The status bar counts them, grouped.
        const shown = await page.locator('[data-status-points]').innerText();
        expect(shown === '1,065 points', `status bar: ${shown}`);
      },
    ],
    [
      'coloured points cover part of the canvas, darker at the silhouette with eye-dome lighting',
      async () => {
        await page.evaluate(() => window.__quovixPoints.edl(false));
        await page.waitForTimeout(400);
        off = covered(await shoot(page, 'edl-off'), box);
        await page.evaluate(() => window.__quovixPoints.edl(true));
        await page.waitForTimeout(400);
        on = covered(await shoot(page, 'edl-on'), box);
        expect(
          off.share > 0.005 && off.share < 0.9,
          `points cover ${(off.share * 100).toFixed(1)} % of the canvas`,
        );
        // The silhouette: covered pixels with an uncovered neighbour two pixels away.
        const set = new Set(off.pixels.map(([x, y]) => `${x},${y}`));
        const edge = off.pixels.filter(
          ([x, y]) =>
            !set.has(`${x - 2},${y}`) ||
            !set.has(`${x + 2},${y}`) ||
            !set.has(`${x},${y - 2}`) ||
            !set.has(`${x},${y + 2}`),
        );
        const mean = (c) => edge.reduce((s, [x, y]) => s + luma(c.at(x, y)), 0) / edge.length;
        expect(edge.length > 10, `only ${edge.length} silhouette pixels`);
        expect(
          mean(on) < mean(off) - 5,
          `silhouette luma with EDL ${mean(on).toFixed(1)}, without ${mean(off).toFixed(1)}`,
        );
        // Some point is coloured: not every covered pixel is grey.
        const coloured = off.pixels.some(([x, y]) => {
          const p = off.at(x, y);
          return Math.max(...p) - Math.min(...p) > 25;
        });
        expect(coloured, 'the points read grey');
      },
    ],
    [
      'a pick on the points names the scan as a point',
      async () => {
        // The sprites are a few pixels wide, and the screenshot's pixel grid can sit a pixel or
        // two off the canvas's: each candidate is tried with its near neighbours.
        let hit = null;
        const near = [];
        for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) near.push([dx, dy]);
        near.sort((a, b) => Math.hypot(...a) - Math.hypot(...b));
        const [x0, y0] = off.pixels[Math.floor(off.pixels.length / 2)];
        for (const [dx, dy] of near) {
          hit = await page.evaluate(
            ([px, py]) => window.__quovixPoints.pick(px, py),
            [x0 - box.x + dx, y0 - box.y + dy],
          );
          if (hit) break;
        }
        expect(hit && hit.kind === 'point' && hit.expressId === 1, `pick: ${JSON.stringify(hit)}`);
      },
    ],
    [
      'a measure click on a scan point snaps to it as a scan point',
      async () => {
        await page.locator('[data-tool="measure"]').click();
        await page.locator('[data-measure-bar]').waitFor({ timeout: 5_000 });
        await page.locator('[data-measure-type="distance"]').click();
        // The scan is kilometres wide, and the tool's index walks its 0.5 m cells only so far
        // along a ray and looks only a few cells to its side: a ray must pass within a few
        // metres of a point, under a pixel from this far. The wheel brings the cloud's near
        // edge closer first, as a user zooms in to pick a point.
        box = await page.locator('.ifc-canvas').boundingBox();
        const before = covered(await shoot(page, 'measure-tool'), box);
        const edge = [...before.pixels].sort((a, b) => b[1] - a[1])[0];
        await page.mouse.move(edge[0], edge[1]);
        for (let k = 0; k < 6; k++) {
          await page.mouse.wheel(0, -240);
          await page.waitForTimeout(150);
        }
        await page.mouse.move(box.x + 4, box.y + box.height - 4);
        await page.waitForTimeout(400);
        const now = covered(await shoot(page, 'measure-zoomed'), box);
        // Two covered pixels near the bottom of the cloud, the part nearest the camera. About
        // each, the pointer moves in half-pixel steps until the tool's caption names what it
        // snaps to. A point-cloud snap is the only one captioned "scan point"; the scan has no
        // mesh to snap to besides.
        const low = [...now.pixels].sort((a, b) => b[1] - a[1]);
        const first = low[0];
        const second = low.find(([x, y]) => Math.hypot(x - first[0], y - first[1]) > 30);
        const ends = [first, second];
        const near = [];
        for (let dy = -6; dy <= 6; dy++)
          for (let dx = -6; dx <= 6; dx++) near.push([dx / 2, dy / 2]);
        near.sort((a, b) => Math.hypot(...a) - Math.hypot(...b));
        const seen = [];
        for (const [x0, y0] of ends) {
          let at = null;
          for (const [dx, dy] of near) {
            await page.mouse.move(x0 + dx, y0 + dy);
            // The tool looks at the pointer before the next repaint and draws its caption
            // then: two frames later it is there or not at all.
            await page.evaluate(
              () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
            );
            const caption = await page.evaluate(
              () => document.querySelector('.measure-labels .snap-label')?.textContent ?? '',
            );
            seen.push(caption);
            if (caption === 'scan point') {
              at = [x0 + dx, y0 + dy];
              break;
            }
          }
          expect(at, `no scan-point snap near ${x0},${y0}; captions: ${[...new Set(seen)]}`);
          await page.mouse.click(at[0], at[1]);
          await page.waitForTimeout(150);
        }
        // Enter ends the distance, as the bar says.
        await page.keyboard.press('Enter');
        await page.mouse.move(box.x + 4, box.y + box.height - 4);
        await page.waitForTimeout(300);
        const labels = await page
          .locator('.measure-labels .measure-label:not(.preview)')
          .allInnerTexts();
        await shoot(page, 'measure');
        expect(
          labels.some((l) => /\d/.test(l)),
          `no distance between the two scan points: ${JSON.stringify(labels)}`,
        );
        await page.locator('[data-measure-clear]').click();
        await page.locator('[data-tool="measure"]').click();
        await page.waitForTimeout(200);
      },
    ],
    [
      'a truncated LAS shows its failure and the scan stays',
      async () => {
        const cut = readFileSync(LAS).subarray(0, 100);
        await dropFile(page, 'cut.las', cut);
        const notice = page.locator('[data-open-error="scan-failed"]');
        await notice.waitFor({ timeout: LOAD_TIMEOUT });
        const text = await notice.innerText();
        await shoot(page, 'truncated');
        expect(text.includes('Couldn’t open this point cloud'), `notice: ${text}`);
        expect(text.includes('LAS: header truncated'), `notice: ${text}`);
        const state = await page.evaluate(() => window.__q13Ready());
        expect(state.modelCount === 1, `models: ${state.modelCount}`);
      },
    ],
    [
      "the tree's remove takes the scan and its points away",
      async () => {
        const row = page.locator('.tree-row-file', { hasText: 'simple.laz' });
        await row.hover();
        await row.locator('[data-action="remove-model"]').click();
        await page.waitForFunction(() => window.__q13Ready().modelCount === 0, null, {
          timeout: 10_000,
        });
        await page.waitForTimeout(400);
        await shoot(page, 'removed');
        // The canvas shows the empty viewer's card now, so pixels say little: the renderer's
        // memory and bounds, which count the point layer's assets, say whether the points went.
        const state = await page.evaluate(() => window.__q13Ready());
        expect(state.gpuBytes === 0 && !state.hasBounds, `after removal: ${JSON.stringify(state)}`);
      },
    ],
  ]);
});
