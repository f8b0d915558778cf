// Browser checks of the built front end in Debian's Chromium (never a downloaded browser).
// Builds the page into a private folder, serves it on the loopback address with the same
// isolation headers as the desktop's scheme, and boots it in several roles.
//
// Usage: node e2e/run.mjs            (screenshots go to $QUOVIX_E2E_OUT, default /tmp)

import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Document, WebIO } from '@gltf-transform/core';
import { PNG } from 'pngjs';
import {
  installRecordedBridge,
  loadRecording,
  meshBoxes,
  projectedRect,
  projectWithPose,
  recordedMeshes,
  recordedModel,
  toZUp,
  visiblePoint,
} from './replay.mjs';
import {
  buildInto,
  checkList,
  ENGINE_FILE,
  expect,
  launchBrowser,
  outDir,
  serveFolder,
  webDir,
} from './browser.mjs';

// A page with its console errors, uncaught errors and every request it made.
async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  const requests = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console.error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.__quovixBooted === true, null, { timeout: 10_000 });
  return { page, problems, requests };
}

const { check, fail, exit } = checkList();

/** Two boxes side by side, one mirrored, as a GLB written by the glTF document writer. */
async function twoBoxesGlb() {
  const doc = new Document();
  const buffer = doc.createBuffer();
  const box = () => {
    // Eight corners are enough here: the check looks at coverage, not at shading.
    const p = [];
    for (const x of [-1, 1]) for (const y of [-1, 1]) for (const z of [-1, 1]) p.push(x, y, z);
    const faces = [
      0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1,
      5, 7, 1, 7, 3,
    ];
    const accessor = (type, array) =>
      doc.createAccessor().setType(type).setArray(array).setBuffer(buffer);
    return doc.createMesh('box').addPrimitive(
      doc
        .createPrimitive()
        .setAttribute('POSITION', accessor('VEC3', new Float32Array(p)))
        .setIndices(accessor('SCALAR', new Uint32Array(faces))),
    );
  };
  const scene = doc.createScene('scene');
  scene.addChild(doc.createNode('left').setMesh(box()).setTranslation([-1.5, 0, 0]));
  scene.addChild(
    doc.createNode('right').setMesh(box()).setTranslation([1.5, 0, 0]).setScale([-1, 1, 1]),
  );
  doc.getRoot().setDefaultScene(scene);
  return new WebIO().writeBinary(doc);
}

// The recorded house in the main window, in a WebGPU-enabled Chromium: the page asks for every
// recorded shard; then, once the viewer's page hooks exist (the canvas host and the renderer are
// in the build), enough of the house's box differs from the background, and a click on the South
// wall (express id 40) selects it and tints it.
async function replaySmoke(recording, house, origin) {
  const gpu = await launchBrowser({ gpu: true });
  try {
    const ctx = await gpu.newContext({ viewport: { width: 1400, height: 900 } });
    await installRecordedBridge(ctx, recording, { answers: { desktop_main_viewer_enabled: true } });
    const { page, problems } = await openPage(ctx, `${origin}/`);
    const shardCalls = () =>
      page.evaluate(() =>
        window.__calls
          .filter(([cmd]) => cmd === 'get_native_geometry_cache_packed_shard')
          .map(([, args]) => args.shardIndex),
      );

    await check('the main window streams the recorded house and asks for every shard', async () => {
      await page.evaluate((path) => window.__quovixOpenPaths([path]), house.path);
      await page
        .waitForFunction(
          (n) =>
            new Set(
              window.__calls
                .filter(([cmd]) => cmd === 'get_native_geometry_cache_packed_shard')
                .map(([, args]) => args.shardIndex),
            ).size >= n,
          house.shardCount,
          { timeout: 30_000 },
        )
        .catch(() => {});
      const asked = new Set(await shardCalls());
      const missing = Array.from({ length: house.shardCount }, (_, i) => i).filter(
        (i) => !asked.has(i),
      );
      expect(missing.length === 0, `shards never asked for: ${missing.join(', ')}`);
      const streamed = await page.evaluate(() =>
        window.__calls.find(([cmd]) => cmd === 'get_geometry_streaming_from_path'),
      );
      expect(streamed?.[1]?.path === house.path, `stream command: ${JSON.stringify(streamed)}`);
      expect(problems.length === 0, problems.join('\n'));
      const shot = join(outDir, 'quovix-web-replay-house.png');
      await page.screenshot({ path: shot });
      console.log(`     screenshot: ${shot}`);
    });

    const hooked = await page.evaluate(
      () =>
        typeof window.__q13Ready === 'function' && typeof window.__q13SetCameraPose === 'function',
    );
    if (!hooked) {
      console.log('skip the drawn house: the viewer has no camera and ready hooks in this build');
      return;
    }
    // What the selection check saw, for the tool bar's checks after it.
    let view = null;
    await check(
      'the replayed house is drawn and a click on its South wall selects it',
      async () => {
        await page.waitForFunction(() => window.__q13Ready?.().ready === true, null, {
          timeout: 60_000,
        });
        const drawnIds = await page.evaluate(() => window.__quovixDrawnIds?.() ?? null);
        const streamedIds = [...new Set(house.entityIds)].sort((a, b) => a - b);
        expect(
          JSON.stringify(drawnIds) === JSON.stringify(streamedIds),
          `drawn ids ${JSON.stringify(drawnIds)} differ from the stream's ${JSON.stringify(streamedIds)}`,
        );
        const meshes = recordedMeshes(recording, house);
        const { scene, byId } = meshBoxes(meshes);
        const wall = byId.get(40);
        expect(wall, 'the recording has no mesh of the South wall (40)');
        const centre = (b) => [0, 1, 2].map((k) => (b.min[k] + b.max[k]) / 2);
        // From the south, a little above the wall's middle, looking at it.
        const target = toZUp(centre(wall));
        const current = await page.evaluate(() => window.__q13GetCameraPose());
        expect(!current.error, `camera pose: ${current.error}`);
        const pose = { ...current, eye: [target[0], target[1] - 25, target[2] + 4], target };
        const set = await page.evaluate((p) => window.__q13SetCameraPose(p), pose);
        expect(set.ok, `pose refused: ${JSON.stringify(set)}`);
        await page.waitForTimeout(500);

        const canvas = page.locator('canvas').first();
        const box = await canvas.boundingBox();
        expect(box, 'no canvas');
        const scale = box.width / pose.viewport.width;
        const shoot = async () => PNG.sync.read(await canvas.screenshot());
        const at = (png, x, y) => {
          const i = (Math.round(y * scale) * png.width + Math.round(x * scale)) * 4;
          return [png.data[i], png.data[i + 1], png.data[i + 2]];
        };
        const differs = (a, b, tol = 24) =>
          Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > tol;

        const before = await shoot();
        writeFileSync(join(outDir, 'quovix-web-replay-house-drawn.png'), PNG.sync.write(before));
        console.log(`     screenshot: ${join(outDir, 'quovix-web-replay-house-drawn.png')}`);
        const background = at(before, 2, 2);
        const rect = projectedRect(pose, scene);
        expect(
          rect && rect.x1 > rect.x0 && rect.y1 > rect.y0,
          `scene box off screen: ${JSON.stringify(rect)}`,
        );
        let drawn = 0;
        let total = 0;
        for (let y = rect.y0; y <= rect.y1; y += 2)
          for (let x = rect.x0; x <= rect.x1; x += 2) {
            total++;
            if (differs(at(before, x, y), background)) drawn++;
          }
        expect(
          drawn / total >= 0.2,
          `only ${((100 * drawn) / total).toFixed(1)}% of the scene box is drawn`,
        );

        // A point of the wall the camera sees: its box's centre may be a window.
        const eyeYUp = [pose.eye[0], pose.eye[2], -pose.eye[1]];
        const onWall = visiblePoint(meshes, 40, eyeYUp);
        expect(onWall, 'no part of the South wall is in sight');
        const hit = projectWithPose(pose, toZUp(onWall));
        expect(hit, 'the wall is behind the camera');
        await page.mouse.click(box.x + hit.x * scale, box.y + hit.y * scale);
        await page.waitForTimeout(500);
        const selection = await page.evaluate(() =>
          window.__calls
            .filter(([cmd, args]) => cmd === 'shared_state_set' && args?.key === 'selection')
            .map(([, args]) => args.value?.selectedId),
        );
        expect(
          selection.at(-1) === 40,
          `a click at (${hit.x.toFixed(0)}, ${hit.y.toFixed(0)}) wrote the selection ${JSON.stringify(selection)}`,
        );
        const after = await shoot();
        let tinted = 0;
        for (let dy = -4; dy <= 4; dy += 2)
          for (let dx = -4; dx <= 4; dx += 2)
            if (differs(at(before, hit.x + dx, hit.y + dy), at(after, hit.x + dx, hit.y + dy), 12))
              tinted++;
        expect(tinted >= 13, `the wall's pixels did not change after the click (${tinted}/25)`);
        expect(problems.length === 0, problems.join('\n'));
        const shot = join(outDir, 'quovix-web-replay-house-selected.png');
        writeFileSync(shot, PNG.sync.write(after));
        console.log(`     screenshot: ${shot}`);
        view = { pose, box, scale, hit, rect, before, after, shoot, at, differs, meshes };
      },
    );
    if (view) await toolBarChecks(page, problems, view);
  } finally {
    await gpu.close();
  }
}

// The canvas's tool bar over the replayed house: hiding and showing the South wall, isolating it
// twice, a section plane, a two-click distance and walking with the keys.
async function toolBarChecks(page, problems, view) {
  const { box, scale, hit, rect, before, after, shoot, at, differs } = view;
  const tool = (id) => page.locator(`[data-tool="${id}"]`);
  const save = (name, png) => {
    const path = join(outDir, name);
    writeFileSync(path, PNG.sync.write(png));
    console.log(`     screenshot: ${path}`);
  };
  // Pixels around the wall's point that differ between two pictures.
  const around = (a, b, tol = 12) => {
    let n = 0;
    for (let dy = -4; dy <= 4; dy += 2)
      for (let dx = -4; dx <= 4; dx += 2)
        if (differs(at(a, hit.x + dx, hit.y + dy), at(b, hit.x + dx, hit.y + dy), tol)) n++;
    return n;
  };
  // Share of the scene box's sample pixels that differ between two pictures.
  const changed = (a, b) => {
    let n = 0;
    let total = 0;
    for (let y = rect.y0; y <= rect.y1; y += 3)
      for (let x = rect.x0; x <= rect.x1; x += 3) {
        total++;
        if (differs(at(a, x, y), at(b, x, y))) n++;
      }
    return n / total;
  };
  const background = at(before, 2, 2);
  const drawnShare = (png) => {
    let n = 0;
    let total = 0;
    for (let y = rect.y0; y <= rect.y1; y += 3)
      for (let x = rect.x0; x <= rect.x1; x += 3) {
        total++;
        if (differs(at(png, x, y), background)) n++;
      }
    return n / total;
  };
  const settle = () => page.waitForTimeout(400);
  const clickWall = async () => {
    await page.mouse.click(box.x + hit.x * scale, box.y + hit.y * scale);
    await settle();
  };

  await check('the tool bar is shown over the canvas with the commands’ tooltips', async () => {
    await tool('hide').waitFor({ timeout: 10_000 });
    const tips = await page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll('[data-tool]')].map((b) => [b.dataset.tool, b.title]),
      ),
    );
    expect(tips.hide === 'Hide selection — restore with “Show all”', `hide: ${tips.hide}`);
    expect(tips.isolate?.startsWith('Isolate selection'), `isolate: ${tips.isolate}`);
    expect(tips.section === 'Section plane (clipping)', `section: ${tips.section}`);
    await page.screenshot({ path: join(outDir, 'quovix-web-toolbar.png') });
    console.log(`     screenshot: ${join(outDir, 'quovix-web-toolbar.png')}`);
  });

  await check(
    'hiding the selected South wall from the tool bar shows what lies behind',
    async () => {
      await tool('hide').click();
      await settle();
      const hidden = await shoot();
      save('quovix-web-tools-hidden.png', hidden);
      const written = await page.evaluate(() =>
        window.__calls
          .filter(([cmd, args]) => cmd === 'shared_state_patch_ids' && args?.key === 'hidden.ids')
          .flatMap(([, args]) => args.add ?? []),
      );
      expect(written.includes(40), `hidden ids written: ${JSON.stringify(written)}`);
      // The selection tint is gone with the wall, and the rooms behind it show through its face.
      expect(around(after, hidden) >= 13, `the wall's pixels stayed (${around(after, hidden)}/25)`);
      const opened = changed(before, hidden);
      expect(opened > 0.01, `only ${(opened * 100).toFixed(1)} % of the house changed`);
      await tool('showAll').click();
      await settle();
      const shown = await shoot();
      const left = changed(before, shown);
      expect(left < 0.005, `after show all ${(left * 100).toFixed(1)} % still differs`);
      expect(problems.length === 0, problems.join('\n'));
    },
  );

  await check('isolating the wall hides the rest; isolating again restores the view', async () => {
    await clickWall();
    const selected = await shoot();
    await tool('isolate').click();
    await settle();
    const isolated = await shoot();
    save('quovix-web-tools-isolated.png', isolated);
    const gone = changed(selected, isolated);
    expect(gone > 0.05, `isolating changed only ${(gone * 100).toFixed(1)} % of the house`);
    expect(around(selected, isolated) <= 3, 'the isolated wall itself changed');
    await tool('isolate').click();
    await settle();
    const restored = await shoot();
    const left = changed(selected, restored);
    expect(left < 0.01, `after the second isolate ${(left * 100).toFixed(1)} % still differs`);
    await page.keyboard.press('Escape');
    await settle();
  });

  await check('a section plane from the tool bar cuts part of the house away', async () => {
    const whole = await shoot();
    await tool('section').click();
    await settle();
    await page.locator('[data-section-panel]').waitFor({ timeout: 5_000 });
    const cut = await shoot();
    save('quovix-web-tools-section.png', cut);
    const a = drawnShare(whole);
    const b = drawnShare(cut);
    expect(
      Math.abs(a - b) > 0.03 || changed(whole, cut) > 0.05,
      `drawn share ${(a * 100).toFixed(1)} % → ${(b * 100).toFixed(1)} %`,
    );
    await tool('section').click();
    await settle();
    const back = await shoot();
    expect(changed(whole, back) < 0.01, 'switching the section off did not restore the house');
  });

  await check('a two-click distance on the house shows a label with a length', async () => {
    await tool('measure').click();
    await page.locator('[data-measure-bar]').waitFor({ timeout: 5_000 });
    const x0 = box.x + (hit.x - 60) * scale;
    const x1 = box.x + (hit.x + 60) * scale;
    const y = box.y + hit.y * scale;
    for (const x of [x0, x1]) {
      await page.mouse.move(x, y);
      await page.waitForTimeout(150);
      await page.mouse.click(x, y);
      await page.waitForTimeout(250);
    }
    await page.keyboard.press('Enter');
    await settle();
    const labels = await page.evaluate(() =>
      [...document.querySelectorAll('.measure-label')].map((l) => l.textContent ?? ''),
    );
    expect(
      labels.some((l) => /\d/.test(l) && /m/.test(l)),
      `labels: ${JSON.stringify(labels)}`,
    );
    await page.screenshot({ path: join(outDir, 'quovix-web-tools-measure.png') });
    console.log(
      `     screenshot: ${join(outDir, 'quovix-web-tools-measure.png')} (${labels.join(' | ')})`,
    );
    // The label would cover the wall for the later clicks: clear it, as the bar offers.
    await page.locator('[data-measure-clear]').click();
    await settle();
    const left = await page.locator('.measure-label').count();
    expect(left === 0, `${left} labels stayed after clearing`);
    await tool('measure').click();
    await settle();
    expect(problems.length === 0, problems.join('\n'));
  });

  await check('a rectangle drawn in box mode selects the house’s elements', async () => {
    await tool('rectangleSelect').click();
    // Around the South wall's projected box, left to right: a window that holds the wall.
    const wallRect = projectedRect(view.pose, meshBoxes(view.meshes).byId.get(40));
    expect(wallRect, 'the wall is off screen');
    const x0 = box.x + (wallRect.x0 - 30) * scale;
    const y0 = box.y + (wallRect.y0 - 30) * scale;
    const x1 = box.x + (wallRect.x1 + 30) * scale;
    const y1 = box.y + (wallRect.y1 + 30) * scale;
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2, { steps: 4 });
    await page.mouse.move(x1, y1, { steps: 4 });
    await page.waitForTimeout(100);
    const shown = await page.locator('[data-marquee="window"]').count();
    await page.mouse.up();
    await settle();
    expect(shown === 1, 'no window rectangle was drawn during the drag');
    const multi = await page.evaluate(() =>
      window.__calls
        .filter(([cmd, args]) => cmd === 'shared_state_set' && args?.key === 'selection')
        .map(([, args]) => args.value?.multi ?? []),
    );
    const last = multi.at(-1) ?? [];
    expect(last.length > 1 && last.includes(40), `the rectangle selected ${JSON.stringify(last)}`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await settle();
    const mode = await tool('select').getAttribute('aria-pressed');
    expect(mode === 'true', 'Escape did not leave box mode');
  });

  await check('the clip box around the selected wall keeps only what it overlaps', async () => {
    const whole = await shoot();
    await clickWall();
    const picked = await page.evaluate(() =>
      window.__calls
        .filter(([cmd, args]) => cmd === 'shared_state_set' && args?.key === 'selection')
        .map(([, args]) => args.value)
        .slice(-3),
    );
    expect(picked.at(-1)?.selectedId === 40, `the click selected ${JSON.stringify(picked)}`);
    await tool('clipBox').click();
    await settle();
    const clipped = await shoot();
    save('quovix-web-tools-clip.png', clipped);
    const grips = await page.locator('[data-grip]').count();
    expect(grips >= 3, `${grips} grips shown`);
    const share = changed(whole, clipped);
    expect(share > 0.05, `the clip box changed only ${(share * 100).toFixed(1)} % of the house`);
    await tool('clipBox').click();
    await page.keyboard.press('Escape');
    await settle();
    const back = changed(whole, await shoot());
    expect(back < 0.01, `after the clip box ${(back * 100).toFixed(1)} % still differs`);
  });

  await check('the sun lights the house from the tool bar; the settings dialog opens', async () => {
    const unlit = await shoot();
    await tool('sun').click();
    const panel = page.locator('.sun-sky-panel');
    await panel.waitFor({ timeout: 5_000 });
    const on = panel.locator('input[name="sunEnabled"]');
    if (!(await on.isChecked())) await on.check();
    await settle();
    const lit = await shoot();
    save('quovix-web-tools-sun.png', lit);
    const share = changed(unlit, lit);
    expect(share > 0.05, `the sun changed only ${(share * 100).toFixed(1)} % of the house`);
    await on.uncheck();
    await tool('settings').click();
    await page.locator('[data-viewer-settings]').waitFor({ timeout: 5_000 });
    await page.screenshot({ path: join(outDir, 'quovix-web-tools-settings.png') });
    console.log(`     screenshot: ${join(outDir, 'quovix-web-tools-settings.png')}`);
    await page.keyboard.press('Escape');
    await settle();
    expect((await page.locator('[data-viewer-settings]').count()) === 0, 'Escape kept the dialog');
    expect(problems.length === 0, problems.join('\n'));
  });

  await check('walking from the tool bar moves the camera with the keys', async () => {
    const start = await page.evaluate(() => window.__q13GetCameraPose());
    await tool('walk').click();
    await page.locator('[data-walk-panel]').waitFor({ timeout: 5_000 });
    await settle();
    const entered = await page.evaluate(() => window.__q13GetCameraPose());
    await page.keyboard.down('KeyW');
    await page.waitForTimeout(1500);
    await page.keyboard.up('KeyW');
    await settle();
    const walked = await page.evaluate(() => window.__q13GetCameraPose());
    const step = [0, 1, 2].map((k) => walked.eye[k] - entered.eye[k]);
    const moved = Math.hypot(...step);
    // W moves along the view, toward the target.
    const ahead = [0, 1, 2].reduce(
      (sum, k) => sum + step[k] * (entered.target[k] - entered.eye[k]),
      0,
    );
    expect(ahead > 0, `the eye moved away from the view direction: ${JSON.stringify(step)}`);
    await page.screenshot({ path: join(outDir, 'quovix-web-tools-walk.png') });
    console.log(
      `     screenshot: ${join(outDir, 'quovix-web-tools-walk.png')} (moved ${moved.toFixed(2)} m)`,
    );
    expect(moved > 0.05, `the eye moved ${moved.toFixed(3)} m (from ${JSON.stringify(start.eye)})`);
    await page.keyboard.press('Escape');
    await settle();
    const walking = await page.locator('[data-walk-panel]').count();
    expect(walking === 0, 'Escape did not leave walking');
    expect(problems.length === 0, problems.join('\n'));
  });
}

const dist = mkdtempSync(join(tmpdir(), 'quovix-e2e-'));
let server;
let browser;
// A second browser with WebGPU on (swiftshader), for the checks that draw: started by the first
// of them, each of which draws in a fresh context of the same size.
let gpuBrowser;
async function gpuContext() {
  gpuBrowser ??= await launchBrowser({ gpu: true });
  return gpuBrowser.newContext({ viewport: { width: 1400, height: 900 } });
}
// The page's canvas has its GPU device.
const gpuReady = (page) =>
  page.waitForFunction(
    () => document.querySelector('.ifc-canvas')?.getAttribute('data-gpu-ready') === 'true',
  );
try {
  buildInto(dist);
  server = await serveFolder(dist);
  const origin = server.origin;
  browser = await launchBrowser({ gpu: false });

  const light = await browser.newContext({
    viewport: { width: 1400, height: 900 },
    colorScheme: 'light',
  });

  await check(
    'main window boots without the bridge, with no desktop call and no error',
    async () => {
      const { page, problems, requests } = await openPage(light, `${origin}/`);
      const state = await page.evaluate(() => ({
        bridge: typeof window.__QUOVIX_IPC__,
        mode: document.documentElement.dataset.viewerMode,
        splash: document.getElementById('__boot_splash') !== null,
        theme: document.documentElement.dataset.theme,
        lang: document.documentElement.lang,
        text: document.body.innerText,
      }));
      expect(state.bridge === 'undefined', `bridge is ${state.bridge}`);
      expect(state.mode === 'webview', `viewerMode is ${state.mode}`);
      expect(!state.splash, 'a splash was drawn without the desktop');
      expect(state.theme === 'light', `theme is ${state.theme}`);
      expect(state.lang === 'en', `lang is ${state.lang}`);
      expect(state.text.includes('No model is open'), 'empty viewer text missing');
      const foreign = requests.filter((u) => !u.startsWith(`${origin}/`));
      expect(foreign.length === 0, `requests outside the page's origin: ${foreign.join(', ')}`);
      expect(problems.length === 0, problems.join('\n'));
      const shot = join(outDir, 'quovix-web-main.png');
      await page.screenshot({ path: shot });
      console.log(`     screenshot: ${shot}`);
      await page.close();
    },
  );

  // The engine for the page goes into the build beside the page, at the location it asks for.
  const engineModule =
    process.env.QUOVIX_ENGINE_WASM ||
    join(webDir, '..', 'build', 'wasm', 'engine', 'processing', 'tessik-web.wasm');
  if (existsSync(engineModule)) {
    await check('the build ships the engine module at engine/tessik-web.wasm', async () => {
      const response = await fetch(`${origin}/engine/tessik-web.wasm`);
      expect(response.ok, `status ${response.status}`);
      const type = response.headers.get('content-type');
      expect(type === 'application/wasm', `content type ${type}`);
      const bytes = new Uint8Array(await response.arrayBuffer());
      expect(
        Buffer.from(bytes).equals(readFileSync(engineModule)),
        'the shipped module differs from the build',
      );
    });
  } else {
    console.log(`skip the engine module check: ${engineModule} is not built`);
  }

  await check('every role boots in the browser without an error', async () => {
    const roles = [
      ['?panel=settings', '[data-native-layout="settings"]'],
      ['?panel=tables&embedded=1', 'section.surface-frame[data-native-surface="tables"]'],
      ['?panel=export', '.export-window'],
      ['?panel=backdrop', 'button.surface-backdrop'],
      ['?panel=marketplace&side=right', '[data-native-surface="marketplace"]'],
      ['?panel=tool&tool=walk', '.tool-window'],
      ['?panel=popup&id=p1', '.popup'],
      ['?panel=nonsense', '.app-frame'],
    ];
    for (const [query, selector] of roles) {
      const { page, problems } = await openPage(light, `${origin}/${query}`);
      expect((await page.locator(selector).count()) === 1, `${query}: no ${selector}`);
      expect(problems.length === 0, `${query}: ${problems.join('\n')}`);
      await page.close();
    }
  });

  await check('with a bridge the splash shows, then goes after its minimum', async () => {
    const ctx = await browser.newContext({
      viewport: { width: 1400, height: 900 },
      colorScheme: 'dark',
    });
    await ctx.addInitScript(() => {
      window.__calls = [];
      window.__QUOVIX_IPC__ = {
        invoke(cmd, args) {
          window.__calls.push([cmd, args]);
          return Promise.resolve(cmd === 'desktop_main_viewer_enabled' ? true : null);
        },
        listen: () => () => {},
      };
      window.__splashSeen = false;
      document.addEventListener('DOMContentLoaded', () => {
        window.__splashSeen = document.getElementById('__boot_splash') !== null;
      });
    });
    const t0 = Date.now();
    const { page, problems } = await openPage(ctx, `${origin}/`);
    const elapsed = Date.now() - t0;
    const state = await page.evaluate(() => ({
      seen: window.__splashSeen,
      gone: document.getElementById('__boot_splash') === null,
      calls: window.__calls.map((c) => c[0]),
      mode: document.documentElement.dataset.viewerMode,
      theme: document.documentElement.dataset.theme,
    }));
    expect(state.seen, 'no splash at first paint');
    expect(state.gone, 'splash still there when booted');
    expect(elapsed >= 700, `booted after ${elapsed} ms`);
    // Besides its language, which every desktop page follows through the shared state.
    // The canvas of this browser has no WebGPU here, so it asks which viewer the desktop runs;
    // the viewer offers its tools to the desktop's automation server.
    const own = state.calls.filter((c) => !c.startsWith('shared_state_'));
    expect(
      own.join() === 'desktop_main_viewer_enabled,automation_host_register,renderer_settings_get',
      `calls: ${state.calls.join()}`,
    );
    expect(state.mode === 'webview' && state.theme === 'dark', JSON.stringify(state));
    expect(problems.length === 0, problems.join('\n'));
    const shot = join(outDir, 'quovix-web-main-dark.png');
    await page.screenshot({ path: shot });
    console.log(`     screenshot: ${shot}`);
    await ctx.close();
  });

  // Without the engine module in the build, a picked file fails naming the engine; with it, the
  // page meshes the file itself, which e2e/engine.mjs checks.
  const engineBuilt = existsSync(join(dist, ENGINE_FILE));
  if (engineBuilt) console.log('skip the engine-less notice: this build has the engine module');
  else
    await check(
      'a file picked in the browser fails with the engine message in the notice',
      async () => {
        const ctx = await gpuContext();
        const { page, problems } = await openPage(ctx, `${origin}/`);
        await gpuReady(page);
        await page.setInputFiles('[data-open-input]', {
          name: 'tiny.ifc',
          mimeType: 'application/octet-stream',
          buffer: Buffer.from(
            'ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n',
          ),
        });
        const notice = page.locator('[data-open-error="generic"]');
        await notice.waitFor({ timeout: 20_000 });
        const text = await notice.innerText();
        expect(text.includes("Couldn't open the model"), `notice: ${text}`);
        expect(text.includes('Failed to load the engine binary'), `notice: ${text}`);
        const shot = join(outDir, 'quovix-web-open-failed.png');
        await page.screenshot({ path: shot });
        console.log(`     screenshot: ${shot}`);
        // The page logs the failure itself, and the browser the engine's two missed requests;
        // nothing else may complain.
        const others = problems.filter(
          (p) =>
            !/Open IFC failed:|Failed to load resource: .* 404|shared engine compile failed/.test(
              p,
            ),
        );
        expect(others.length === 0, others.join('\n'));
        await ctx.close();
      },
    );

  await check('a glTF file picked in the browser is drawn as a model of its nodes', async () => {
    const ctx = await gpuContext();
    const { page, problems } = await openPage(ctx, `${origin}/`);
    await gpuReady(page);
    const canvas = page.locator('canvas').first();
    const before = PNG.sync.read(await canvas.screenshot());
    await page.setInputFiles('[data-open-input]', {
      name: 'boxes.glb',
      mimeType: 'model/gltf-binary',
      buffer: Buffer.from(await twoBoxesGlb()),
    });
    // Without the desktop bridge the page has no automation hooks: the title bar names the
    // model once it is registered, and the loader goes once it is drawn.
    await page.waitForFunction(
      () => document.querySelector('[data-top-file-name]')?.textContent === 'boxes.glb',
      null,
      { timeout: 20_000 },
    );
    await page.waitForFunction(() => !document.querySelector('.loader-title'), null, {
      timeout: 20_000,
    });
    expect((await page.locator('[data-open-error]').count()) === 0, 'an open notice is shown');
    await page.waitForTimeout(500);
    const after = PNG.sync.read(await canvas.screenshot());
    // The camera frames the boxes: the middle of the canvas is no longer the empty view.
    let changed = 0;
    let total = 0;
    for (let y = Math.floor(after.height * 0.4); y < after.height * 0.6; y += 4)
      for (let x = Math.floor(after.width * 0.4); x < after.width * 0.6; x += 4) {
        const i = (y * after.width + x) * 4;
        total++;
        const d =
          Math.abs(after.data[i] - before.data[i]) +
          Math.abs(after.data[i + 1] - before.data[i + 1]) +
          Math.abs(after.data[i + 2] - before.data[i + 2]);
        if (d > 24) changed++;
      }
    expect(
      changed / total > 0.3,
      `only ${((100 * changed) / total).toFixed(0)} % of the middle drawn`,
    );
    const shot = join(outDir, 'quovix-web-open-glb.png');
    writeFileSync(shot, PNG.sync.write(after));
    console.log(`     screenshot: ${shot}`);
    expect(problems.length === 0, problems.join('\n'));
    await ctx.close();
  });

  await check(
    'a STEP file picked in the browser is scanned in a worker and built into a store',
    async () => {
      const ctx = await gpuContext();
      await ctx.addInitScript(() => localStorage.setItem('IFC_DEBUG', 'true'));
      const { page } = await openPage(ctx, `${origin}/`);
      const lines = [];
      page.on('console', (m) => lines.push(m.text()));
      await gpuReady(page);
      const records = [
        "#1=IFCPROJECT('0YvctVUKr0kugbFTf53O9L',$,'Project',$,$,$,$,$,#2);",
        '#2=IFCUNITASSIGNMENT((#3));',
        '#3=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);',
        "#10=IFCBUILDINGSTOREY('0QtbD3Qaz5V8NIWO8hqoyF',$,'Ground',$,$,$,$,$,.ELEMENT.,0.);",
        "#11=IFCRELAGGREGATES('3NdqTNqsT0RBfm2ve8S6K5',$,$,$,#1,(#10));",
      ];
      const text = [
        'ISO-10303-21;',
        'HEADER;',
        "FILE_SCHEMA(('IFC4'));",
        'ENDSEC;',
        'DATA;',
        ...records,
        'ENDSEC;',
        'END-ISO-10303-21;',
        '',
      ].join('\n');
      await page.setInputFiles('[data-open-input]', {
        name: 'small.ifc',
        mimeType: 'application/octet-stream',
        buffer: Buffer.from(text),
      });
      // The store is built before the geometry is asked for, so this holds whether the build
      // has the engine (the model opens without shapes) or not (the open fails after the store).
      const until = Date.now() + 20_000;
      while (!lines.some((l) => l.startsWith('[ColumnarParser] store: ')) && Date.now() < until)
        await page.waitForTimeout(100);
      const scan = lines.find((l) => l.startsWith('Fast scan: '));
      expect(/^Fast scan: 5 entities in \d+ms \(path=worker\)$/.test(scan ?? ''), `scan: ${scan}`);
      const built = lines.find((l) => l.startsWith('[ColumnarParser] store: '));
      expect(built?.startsWith('[ColumnarParser] store: 5 rows of 5 records') === true, `${built}`);
      const refused = lines.filter((l) => l.includes('Worker scan failed'));
      expect(refused.length === 0, refused.join('\n'));
      await ctx.close();
    },
  );

  // What the desktop answered for a sample model, recorded by quovix_web_replay_fixtures; the
  // checks below skip without it.
  const recording = loadRecording();
  const house = recording && recordedModel(recording, 'IfcOpenHouse_IFC4.ifc');
  if (!house) {
    console.log('skip the replayed house: no recording (set QUOVIX_WEB_REPLAY_DIR)');
  } else {
    await check('the main window draws the recorded house with WebGPU', async () => {
      const ctx = await gpuContext();
      await installRecordedBridge(ctx, recording, {
        answers: { desktop_main_viewer_enabled: true, renderer_settings_get: { mode: 'webview2' } },
      });
      const { page, problems } = await openPage(ctx, `${origin}/`);
      await page.evaluate((path) => window.__quovixOpenPaths([path]), house.path);
      await page
        .waitForFunction(() => window.__q13Ready?.().ready === true, null, { timeout: 60_000 })
        .catch(() => {});
      const ready = await page.evaluate(() => window.__q13Ready?.());
      expect(ready?.ready === true && ready.modelCount === 1, `ready: ${JSON.stringify(ready)}`);
      const calls = await page.evaluate(() => window.__calls.map(([cmd]) => cmd));
      expect(!calls.includes('renderer_switch_to_native'), 'the page gave up on WebGPU');
      expect(calls.includes('get_native_store'), 'the entity store was not read');
      await page.waitForTimeout(500);
      const box = await page.locator('.ifc-canvas').boundingBox();
      const shot = join(outDir, 'quovix-web-house.png');
      const png = PNG.sync.read(await page.screenshot({ path: shot, clip: box }));
      // The model covers a good part of the canvas: pixels unlike the background's corner.
      const at = (i) => [png.data[i], png.data[i + 1], png.data[i + 2]];
      const corner = at(0);
      let drawn = 0;
      for (let i = 0; i < png.data.length; i += 4) {
        const c = at(i);
        if (
          Math.abs(c[0] - corner[0]) + Math.abs(c[1] - corner[1]) + Math.abs(c[2] - corner[2]) >
          30
        )
          drawn++;
      }
      const share = drawn / (png.width * png.height);
      expect(share > 0.03, `only ${(share * 100).toFixed(2)} % of the canvas shows the model`);
      expect(problems.length === 0, problems.join('\n'));
      console.log(`     screenshot: ${shot} (${(share * 100).toFixed(1)} % drawn)`);

      // A left drag across the canvas orbits the camera: the picture changes.
      const cx = box.x + box.width / 2;
      const cy = box.y + box.height / 2;
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + 240, cy + 40, { steps: 8 });
      await page.mouse.up();
      await page.waitForTimeout(500);
      const turned = join(outDir, 'quovix-web-house-orbit.png');
      const after = PNG.sync.read(await page.screenshot({ path: turned, clip: box }));
      let changed = 0;
      for (let i = 0; i < png.data.length; i += 4)
        if (
          Math.abs(after.data[i] - png.data[i]) + Math.abs(after.data[i + 1] - png.data[i + 1]) >
          30
        )
          changed++;
      expect(changed / (png.width * png.height) > 0.01, `the drag changed ${changed} pixels`);
      console.log(`     screenshot: ${turned} (${changed} pixels changed by the drag)`);
      await ctx.close();
    });

    await replaySmoke(recording, house, origin);
  }

  await check('a language chosen in one view reaches the other and survives a reload', async () => {
    // A small hub in this process: every page's bridge calls it, and it broadcasts each change
    // to every page with the writer's label as origin, as the desktop's hub does.
    const ctx = await browser.newContext({ viewport: { width: 900, height: 600 } });
    let hub = new Map();
    const broadcast = async (record) => {
      for (const p of ctx.pages())
        await p
          .evaluate((r) => window.__hubEmit?.('shared-state://changed', r), record)
          .catch(() => {});
    };
    const write = async (key, value, origin) => {
      const rev = (hub.get(key)?.rev ?? 0) + 1;
      hub.set(key, { rev, value });
      await broadcast({ key, rev, origin, value });
    };
    await ctx.exposeBinding('__hubInvoke', async (_source, label, cmd, args) => {
      if (cmd === 'shared_state_snapshot') return Object.fromEntries(hub);
      if (cmd === 'shared_state_set') await write(args.key, args.value, label);
      return null;
    });
    // The desktop answers its configured services beside every page; these pages have a bridge,
    // so they ask for it as the desktop's own pages do.
    await ctx.route('**/services.json', (r) =>
      r.fulfill({ contentType: 'application/json', body: '{}' }),
    );
    await ctx.addInitScript(() => {
      const label = new URLSearchParams(location.search).get('label') ?? '';
      const listeners = new Map();
      window.__hubEmit = (event, payload) => {
        for (const cb of listeners.get(event) ?? []) cb(payload);
      };
      window.__QUOVIX_IPC__ = {
        label,
        invoke: (cmd, args) => window.__hubInvoke(label, cmd, args ?? {}),
        listen(event, cb) {
          const set = listeners.get(event) ?? new Set();
          listeners.set(event, set);
          set.add(cb);
          return () => set.delete(cb);
        },
      };
    });
    const a = await openPage(ctx, `${origin}/?panel=left&label=native-renderer-left`);
    const b = await openPage(ctx, `${origin}/?panel=settings&label=native-settings`);
    const title = (v) => v.page.locator('.settings-title').innerText();
    const lang = (v) => v.page.evaluate(() => document.documentElement.lang);
    await b.page.waitForFunction(() => document.documentElement.lang === 'en');
    expect(hub.get('locale')?.value === 'en', `hub locale ${JSON.stringify(hub.get('locale'))}`);

    expect(await a.page.evaluate(() => window.__quovixSetLocale('de')), 'German refused');
    await b.page.waitForFunction(() => document.documentElement.lang === 'de', null, {
      timeout: 5_000,
    });
    expect((await title(b)) === 'Ansichtseinstellungen', `settings title: ${await title(b)}`);
    const tree = (v) =>
      v.page.locator('.native-rail-button[data-panel-id="tree"]').getAttribute('title');
    expect((await tree(a)) === 'Modellbaum', `left rail: ${await tree(a)}`);
    expect(hub.get('locale')?.value === 'de', 'hub did not get German');

    // Values that are not one of the seven languages change nothing in the pages.
    for (const bad of ['pt-BR', 'EN', 7]) await write('locale', bad, '');
    expect((await lang(a)) === 'de' && (await lang(b)) === 'de', 'a bad value was taken');
    const shot = join(outDir, 'quovix-web-settings-de.png');
    await b.page.screenshot({ path: shot });
    console.log(`     screenshot: ${shot}`);

    // A restart: the hub starts empty, the page remembers German and seeds the hub with it.
    hub = new Map();
    await b.page.reload({ waitUntil: 'load' });
    await b.page.waitForFunction(() => window.__quovixBooted === true);
    await b.page.waitForFunction(() => document.documentElement.lang === 'de');
    await b.page.waitForTimeout(100);
    expect(
      hub.get('locale')?.value === 'de',
      `hub after restart ${JSON.stringify(hub.get('locale'))}`,
    );
    expect(a.problems.length + b.problems.length === 0, [...a.problems, ...b.problems].join('\n'));
    await ctx.close();
  });
} catch (err) {
  fail('setup', err);
} finally {
  await browser?.close();
  await gpuBrowser?.close();
  server?.close();
  rmSync(dist, { recursive: true, force: true });
}

exit();
