// Textured meshes in the renderer, on the stand-in GPU: they leave the flat batches for the
// textured pipeline, share textures by id, free a texture with its last mesh, pick the sampler's
// wraps, and reference images come back after a device loss.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { WebGpuRenderer } from '../src/viewer/renderer/renderer';
import {
  interleave,
  isTexturedMesh,
  samplerDescriptor,
  texturedEntry,
  TexturedLayer,
} from '../src/viewer/renderer/textured';
import {
  INSTANCE_PICK_BIT,
  MAX_MESH_NUMBER,
  TEXTURED_PICK_COUNT,
  TEXTURED_PICK_FIRST,
} from '../src/viewer/renderer/scene/pick';
import { DRAW, DRAW_SLOT_BYTES } from '../src/viewer/renderer/shaders';
import type { MeshData } from '../src/viewer/types';
import { fakeGpu } from './viewer_renderer_gpu_fake';
import { FixedCamera, TestScene, boxMesh } from './viewer_renderer_scene';

afterEach(() => Object.defineProperty(navigator, 'gpu', { value: undefined, configurable: true }));

async function started() {
  const fake = fakeGpu({ maxTextureDimension2D: 8192 });
  Object.defineProperty(navigator, 'gpu', { value: fake.gpu, configurable: true });
  const scene = new TestScene();
  const camera = new FixedCamera([0, 0, 10], [0, 0, 0]);
  const renderer = new WebGpuRenderer(fake.canvas, { scene, camera });
  await renderer.init();
  renderer.resize(300, 200, 1);
  // Let the pipelines started at init finish.
  await new Promise((r) => setTimeout(r, 0));
  return { fake, scene, renderer };
}

const pixels = (w: number, h: number) => ({ width: w, height: h, data: new Uint8Array(w * h * 4) });

function textured(id: number, textureId: number, repeat = true, x = 0): MeshData {
  const m = boxMesh(id, [x, 0, 0], [1, 1, 1], [0.5, 0.5, 0.5, 1]);
  m.uvs = new Float32Array((m.positions.length / 3) * 2);
  m.textureRef = { textureId, url: `t${textureId}`, repeatS: repeat, repeatT: false };
  m.textureRgba = pixels(2, 2);
  return m;
}

const textureLabels = (fake: ReturnType<typeof fakeGpu>) =>
  fake.textures.map((t) => t.label).filter((l) => l?.startsWith('texture '));

describe('textured meshes', () => {
  test.each<[string, (m: MeshData) => void, boolean]>([
    ['uvs, a texture and its pixels', () => {}, true],
    ['no uvs', (m) => delete m.uvs, false],
    ['uvs of the wrong count', (m) => (m.uvs = new Float32Array(4)), false],
    ['no pixels', (m) => delete m.textureRgba, false],
    ['no texture reference', (m) => delete m.textureRef, false],
    ['geometry that is not drawn', (m) => (m.geometryClass = 1), false],
  ])('a mesh with %s is textured: %s', (_, change, want) => {
    const m = textured(1, 5);
    change(m);
    expect(isTexturedMesh(m)).toBe(want);
  });

  test('each textured mesh gets a pick value of the textured range, written in its vertices', () => {
    const layer = new TexturedLayer();
    layer.add([textured(11, 5), textured(12, 5)]);
    const [a, b] = layer.entries();
    expect(a!.pick).toBe(TEXTURED_PICK_FIRST);
    expect(b!.pick).toBe(TEXTURED_PICK_FIRST + 1);
    expect(layer.picked(b!.pick)?.expressId).toBe(12);
    const words = new Uint32Array(interleave(b!).buffer);
    expect(words[6]).toBe(b!.pick);
    expect(words[7 + 6]).toBe(b!.pick);
    // A scene mesh number never reaches the range, nor does the range reach an occurrence's.
    expect(MAX_MESH_NUMBER + 1).toBeLessThan(TEXTURED_PICK_FIRST);
    expect(TEXTURED_PICK_FIRST + TEXTURED_PICK_COUNT - 1).toBeLessThan(INSTANCE_PICK_BIT);
    layer.removeEntities(new Set([12]));
    expect(layer.picked(b!.pick)).toBeNull();
  });

  test('triangles naming a missing vertex are left out of the index buffer', () => {
    const m = textured(1, 5);
    const n = m.positions.length / 3;
    m.indices = Uint32Array.from([0, 1, 2, 0, 1, n, 3, 4]);
    expect([...texturedEntry(m).indices]).toEqual([0, 1, 2]);
  });

  test('an entry owns its arrays, so a batch it came in can go; meshes of one image share a copy', () => {
    // Views into one large pool, as an unpacked batch hands them over.
    const pool = new ArrayBuffer(1 << 16);
    const view = (m: MeshData, at: number): MeshData => {
      const place = <T extends Float32Array | Uint32Array>(a: T, make: (n: number) => T): T => {
        const out = make(a.length);
        out.set(a);
        at += a.byteLength;
        return out;
      };
      return {
        ...m,
        positions: place(m.positions, (n) => new Float32Array(pool, at, n)),
        normals: place(m.normals, (n) => new Float32Array(pool, at, n)),
        indices: place(m.indices, (n) => new Uint32Array(pool, at, n)),
        uvs: place(m.uvs!, (n) => new Float32Array(pool, at, n)),
      };
    };
    const image = { width: 1, height: 1, data: new Uint8Array(pool, 60_000, 4).fill(200) };
    const a = view(textured(1, 5), 0);
    const b = view(textured(2, 5), 20_000);
    a.textureRgba = b.textureRgba = image;
    const [ea, eb] = [texturedEntry(a), texturedEntry(b)];
    for (const arr of [ea.positions, ea.normals, ea.indices, ea.uvs, ea.image.rgba!.data])
      expect(arr.buffer).not.toBe(pool);
    expect([...ea.positions]).toEqual([...a.positions]);
    expect([...ea.image.rgba!.data]).toEqual([200, 200, 200, 200]);
    expect(eb.image.rgba).toBe(ea.image.rgba);
  });

  test('the vertex buffer lays position and normal out as the flat batches do', () => {
    const m = textured(1, 5);
    const bytes = interleave(texturedEntry(m));
    const f = new Float32Array(bytes.buffer);
    const words = 7;
    expect(bytes.byteLength).toBe((m.positions.length / 3) * 28);
    expect([...f.subarray(words, words + 6)]).toEqual([
      ...m.positions.subarray(3, 6),
      ...m.normals.subarray(3, 6),
    ]);
  });

  test('textured meshes skip the batches, share a texture by id and draw textured', async () => {
    const { fake, scene, renderer } = await started();
    renderer.addMeshes(
      [
        textured(1, 5),
        textured(2, 5, true, 2),
        textured(3, 9, false, -2),
        boxMesh(4, [0, 3, 0], [1, 1, 1], [1, 0, 0, 1]),
      ],
      false,
    );
    expect(scene.meshCount()).toBe(1);
    renderer.render({});
    expect(textureLabels(fake)).toEqual(['texture 0:5', 'texture 0:9']);
    expect(fake.pipelinesSet).toContain('textured-opaque');
    expect(renderer.texturedStats()).toEqual({ meshes: 3, textures: 2 });
    // The bounds take in the textured meshes.
    expect(renderer.getModelBounds()?.min.x).toBeCloseTo(-2.5);
  });

  test('two models of a federation keep their own texture of one id', async () => {
    // IFC texture ids are express ids: the second model's #5 is another picture.
    const { fake, renderer } = await started();
    const first = textured(1, 5);
    const second = textured(2, 5, true, 2);
    second.modelIndex = 1;
    second.textureRgba = { width: 1, height: 1, data: Uint8Array.from([0, 255, 0, 255]) };
    renderer.addMeshes([first, second], false);
    renderer.render({});
    expect(textureLabels(fake)).toEqual(['texture 0:5', 'texture 1:5']);
    expect(renderer.texturedStats()).toEqual({ meshes: 2, textures: 2 });
  });

  test("each textured draw tells the shader its texture's wraps", async () => {
    // The textured shader filters by hand, so the sampler's address modes alone would not wrap.
    const { fake, renderer } = await started();
    const clampT = textured(1, 5, true);
    const repeatT = textured(2, 9, false, 2);
    repeatT.textureRef = { ...repeatT.textureRef!, repeatS: false, repeatT: true };
    renderer.addMeshes([clampT, repeatT], false);
    fake.writes.length = 0;
    renderer.render({});
    const draws = fake.writes.filter((w) => w.label === 'draws').at(-1)!;
    const words = new Uint32Array(
      draws.bytes.buffer,
      draws.bytes.byteOffset,
      draws.bytes.length / 4,
    );
    const wraps: number[] = [];
    for (let at = 0; at + DRAW.flags + 1 < words.length; at += DRAW_SLOT_BYTES / 4)
      wraps.push(words[at + DRAW.flags + 1]!);
    // Bit 1 repeats s, bit 2 repeats t: one draw of each, nothing else sets the word.
    expect(wraps.filter((w) => w !== 0).sort()).toEqual([1, 2]);
  });

  test('a selected textured mesh gets the selection tint over it', async () => {
    const { fake, renderer } = await started();
    renderer.addMeshes([textured(1, 5), textured(2, 5, true, 2)], false);
    const tints = (options: Parameters<typeof renderer.render>[0]) => {
      fake.calls.length = 0;
      renderer.render(options);
      return fake.pipelinesSet.filter((l) => l === 'flat-highlight').length;
    };
    expect(tints({})).toBe(0);
    expect(tints({ selectedIds: new Set([2]) })).toBe(1);
    expect(tints({ selectedId: 1, hiddenIds: new Set([1]) })).toBe(0);
  });

  test('the device bytes count textured meshes and their textures', async () => {
    // A model of textured meshes alone is not an empty scene to whoever reads the figure.
    const { renderer } = await started();
    expect(renderer.gpuBytes()).toBe(0);
    renderer.addMeshes([textured(1, 5), textured(2, 5, true, 2), textured(3, 9, false, -2)], false);
    renderer.render({});
    const box = textured(1, 5);
    // Per mesh its vertices (28 bytes each), coordinates and indices; per texture 2 × 2 pixels.
    const perMesh = (box.positions.length / 3) * 28 + box.uvs!.byteLength + box.indices.byteLength;
    expect(renderer.gpuBytes()).toBe(3 * perMesh + 2 * 16);
    // The status bar's triangle count takes them in too.
    expect(renderer.texturedTriangles()).toBe((3 * box.indices.length) / 3);
    renderer.removeMeshesForEntities([1, 2, 3]);
    expect(renderer.gpuBytes()).toBe(0);
  });

  test('a texture goes with its last mesh', async () => {
    const { fake, renderer } = await started();
    renderer.addMeshes([textured(1, 5), textured(2, 5, true, 2)], false);
    renderer.render({});
    fake.calls.length = 0;
    renderer.removeMeshesForEntities([1]);
    expect(fake.calls).not.toContain('texture(texture 0:5).destroy');
    renderer.removeMeshesForEntities([2]);
    expect(fake.calls).toContain('texture(texture 0:5).destroy');
    expect(renderer.texturedStats()).toEqual({ meshes: 0, textures: 0 });
    expect(renderer.gpuBytes()).toBe(0);
  });

  test('hidden, not isolated and nearly clear textured meshes are not drawn', async () => {
    const { fake, renderer } = await started();
    renderer.addMeshes([textured(1, 5)], false);
    const draws = (options: Parameters<typeof renderer.render>[0]) => {
      fake.calls.length = 0;
      renderer.render(options);
      return fake.pipelinesSet.filter((l) => l.startsWith('textured')).length;
    };
    expect(draws({})).toBe(1);
    expect(draws({ hiddenIds: new Set([1]) })).toBe(0);
    expect(draws({ isolatedIds: new Set([2]) })).toBe(0);
    expect(draws({ transparencyOverrides: new Map([[1, 0.005]]) })).toBe(0);
    fake.calls.length = 0;
    renderer.render({ transparencyOverrides: new Map([[1, 0.5]]) });
    expect(fake.pipelinesSet).toContain('textured-transparent');
  });

  test.each([
    [true, false, 'repeat', 'clamp-to-edge'],
    [false, true, 'clamp-to-edge', 'repeat'],
    [false, false, 'clamp-to-edge', 'clamp-to-edge'],
  ])('wraps S %s, T %s sample with %s / %s', (s, t, u, v) => {
    expect(samplerDescriptor(s, t)).toMatchObject({ addressModeU: u, addressModeV: v });
  });
});

describe('reference images', () => {
  const image = () => ({
    image: { rgba: pixels(4, 4) },
    corners: [
      [0, 0, 0],
      [1, 0, 0],
      [1, 1, 0],
      [0, 1, 0],
    ] as [number, number, number][] as never,
  });

  test('set, replace and remove', async () => {
    const { fake, renderer } = await started();
    renderer.setReferenceImage('plan', image());
    renderer.setReferenceImage('plan', image());
    renderer.render({});
    expect(renderer.referenceImageKeys()).toEqual(['plan']);
    expect(textureLabels(fake)).toEqual(['texture ref:plan']);
    renderer.removeReferenceImage('plan');
    expect(fake.calls).toContain('texture(texture ref:plan).destroy');
    expect(renderer.referenceImageKeys()).toEqual([]);
  });

  test('a device loss drops them from the GPU and the recovered device draws them again', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fake, renderer } = await started();
    renderer.setReferenceImage('plan', image());
    renderer.render({});
    fake.loseDevice('gone');
    await new Promise((r) => setTimeout(r, 0));
    expect(renderer.referenceImageKeys()).toEqual(['plan']);
    // A fresh device, as a real recovery gets.
    const next = fakeGpu({ maxTextureDimension2D: 8192 });
    Object.defineProperty(navigator, 'gpu', { value: next.gpu, configurable: true });
    expect(await renderer.recoverDevice()).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    renderer.render({});
    expect(textureLabels(next)).toEqual(['texture ref:plan']);
    expect(next.pipelinesSet).toContain('textured-opaque');
  });

  test('one removed while the device is lost stays removed', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { fake, renderer } = await started();
    renderer.setReferenceImage('plan', image());
    renderer.render({});
    fake.loseDevice('gone');
    await new Promise((r) => setTimeout(r, 0));
    renderer.removeReferenceImage('plan');
    const next = fakeGpu({ maxTextureDimension2D: 8192 });
    Object.defineProperty(navigator, 'gpu', { value: next.gpu, configurable: true });
    expect(await renderer.recoverDevice()).toBe(true);
    renderer.render({});
    expect(renderer.referenceImageKeys()).toEqual([]);
    expect(textureLabels(next)).toEqual([]);
  });
});
