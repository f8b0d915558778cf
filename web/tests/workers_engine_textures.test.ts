// IFC textures from the engine compiled for the page: a pixel texture's coordinates and image
// come out of a batch call facing the way the page draws them, and cross from a geometry worker
// to the page as pooled, moved buffers. The engine part skips without the WebAssembly build or
// the sample model.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { env } from 'node:process';
import { afterEach, describe, expect, test } from 'vitest';
import { DEFAULT_ENGINE_SETTINGS, type EngineInstance } from '../src/workers/engine_abi';
import { createEngineInstance } from '../src/workers/engine_instance';
import { packMeshes, unpackMeshes } from '../src/workers/geometry_core';
import type { MeshData } from '../src/viewer/types';
import { engineModule, haveEngineModule } from './workers_engine_fixtures';

const PIXEL_TEXTURE = resolve(
  env['QUOVIX_SHARED_DIR'] ?? resolve(__dirname, '../../../shared'),
  'ifc/samples-ifc4x3/tessellation-with-pixel-texture.ifc',
);

const open: EngineInstance[] = [];
afterEach(() => {
  for (const e of open.splice(0)) e.dispose();
});

function meshFile(e: EngineInstance, bytes: Uint8Array): MeshData[] {
  e.installSource(bytes);
  const prepass = e.prepass();
  return e.meshBatch(prepass.jobs, prepass.meta).meshes;
}

const texel = (m: MeshData, x: number, y: number) => {
  const { width, data } = m.textureRgba!;
  const at = (y * width + x) * 4;
  return [...data.subarray(at, at + 4)];
};

describe.skipIf(!haveEngineModule || !existsSync(PIXEL_TEXTURE))(
  'a pixel texture from the engine module',
  () => {
    test('the boiler carries its 256 × 256 picture upright and a coordinate pair per vertex', async () => {
      const e = await createEngineInstance(engineModule(), DEFAULT_ENGINE_SETTINGS, {
        log: () => {},
      });
      open.push(e);
      const meshes = meshFile(e, readFileSync(PIXEL_TEXTURE));
      const textured = meshes.filter((m) => m.textureRgba);
      expect(textured).toHaveLength(1);
      const m = textured[0]!;
      expect(m.textureRef).toEqual({ textureId: 57, url: '', repeatS: true, repeatT: true });
      expect([m.textureRgba!.width, m.textureRgba!.height]).toEqual([256, 256]);
      expect(m.uvs!.length).toBe((m.positions.length / 3) * 2);
      // The file lists the bottom row first (the cell of "A" at its start, "D" red at its right,
      // "M" green at the top left); the page's image starts at its top row.
      expect(texel(m, 10, 10)).toEqual([0, 255, 0, 255]);
      expect(texel(m, 245, 10)).toEqual([192, 192, 192, 255]);
      expect(texel(m, 245, 245)).toEqual([255, 0, 0, 255]);
      // v counts down from the top: the foot of the side (t = 0) samples the last row.
      const ys = m.positions.filter((_, i) => i % 3 === 1);
      const low = Math.min(...ys);
      const high = Math.max(...ys);
      let right = 0;
      let wrong = 0;
      for (let i = 0; i < m.uvs!.length / 2; i++) {
        const u = m.uvs![2 * i]!;
        const v = m.uvs![2 * i + 1]!;
        // Side corners lie on v 0 or 1; the caps' own v 0 and 1 sit at u = 0.5, left out here.
        if ((v !== 0 && v !== 1) || Math.abs(u - 0.5) < 0.01) continue;
        const foot = Math.abs(ys[i]! - low) < 1e-4;
        const head = Math.abs(ys[i]! - high) < 1e-4;
        if ((foot && v === 1) || (head && v === 0)) right++;
        else wrong++;
      }
      expect(wrong).toBe(0);
      expect(right).toBeGreaterThan(8);
      // Nothing but the textured mesh has coordinates.
      expect(meshes.filter((x) => x.uvs).length).toBe(1);
    });
  },
);

describe('textured meshes between a worker and the page', () => {
  const rgba = (w: number, h: number, fill: number) => ({
    width: w,
    height: h,
    data: new Uint8Array(w * h * 4).fill(fill),
  });

  /** A triangle whose arrays are views into one larger buffer, as a batch's are. */
  function mesh(id: number, image?: ReturnType<typeof rgba>): MeshData {
    const pool = new Float32Array(64);
    const m: MeshData = {
      expressId: id,
      positions: pool.subarray(0, 9),
      normals: pool.subarray(9, 18),
      indices: Uint32Array.of(0, 1, 2),
      color: [1, 1, 1, 1],
    };
    if (image) {
      m.uvs = pool.subarray(18, 24).fill(id / 10);
      m.textureRef = { textureId: 57, url: '', repeatS: true, repeatT: false };
      m.textureRgba = image;
    }
    return m;
  }

  test('coordinates share one moved pool, each image goes once, no field drags a buffer along', () => {
    const shared = rgba(2, 2, 9);
    // The image a view into a larger result, as the batch decoder leaves it.
    const other = { width: 1, height: 1, data: new Uint8Array(64).fill(7).subarray(8, 12) };
    const packed = packMeshes([mesh(1, shared), mesh(2), mesh(3, shared), mesh(4, other)]);
    expect(packed.textures).toHaveLength(2);
    expect(packed.uvs).toHaveLength(18);
    for (const r of packed.meshes) {
      expect(Object.keys(r.fields)).not.toContain('uvs');
      expect(Object.keys(r.fields)).not.toContain('textureRgba');
    }
    // Each image owns exactly its bytes, so moving it moves nothing else.
    for (const t of packed.textures!) expect(t.data.buffer.byteLength).toBe(t.data.byteLength);
    const transfer = [
      packed.positions.buffer,
      packed.normals.buffer,
      packed.indices.buffer,
      packed.uvs!.buffer,
      ...packed.textures!.map((t) => t.data.buffer),
    ];
    const arrived = structuredClone(packed, { transfer });
    const meshes = unpackMeshes(arrived);
    expect(meshes.map((m) => m.uvs?.length ?? 0)).toEqual([6, 0, 6, 6]);
    expect(meshes[2]!.uvs![0]).toBeCloseTo(0.3);
    expect(meshes[0]!.textureRgba).toBe(meshes[2]!.textureRgba);
    expect(meshes[0]!.textureRgba!.data[0]).toBe(9);
    expect([...meshes[3]!.textureRgba!.data]).toEqual([7, 7, 7, 7]);
    expect(meshes[3]!.textureRef).toEqual({
      textureId: 57,
      url: '',
      repeatS: true,
      repeatT: false,
    });
    expect(meshes[1]!.textureRgba).toBeUndefined();
  });

  test('a batch without textures sends no texture pools', () => {
    const packed = packMeshes([mesh(1), mesh(2)]);
    expect(packed.uvs).toBeUndefined();
    expect(packed.textures).toBeUndefined();
  });
});
