// The benchmarks' archive, in vitest and in the browser alike: 500 topics, each with one
// viewpoint and a snapshot-sized image.
import type { BcfProject } from '../src/data/bcf';

// A JPEG-like snapshot: the magic bytes, then noise, which deflate cannot shrink (as with JPEG).
export function snapshot(seed: number, bytes: number): Uint8Array {
  const out = new Uint8Array(bytes);
  let x = seed * 2654435761;
  for (let i = 0; i < bytes; i++) {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    out[i] = x & 255;
  }
  out.set([0xff, 0xd8, 0xff, 0xe0]);
  return out;
}

/** 500 topics with one viewpoint each and an 80 kB snapshot. */
export function benchProject(): BcfProject {
  const project: BcfProject = { version: '2.1', name: 'bench', topics: new Map() };
  for (let i = 0; i < 500; i++) {
    const guid = `${(i + 1).toString(16).padStart(8, '0')}-1111-4111-8111-111111111111`;
    project.topics.set(guid, {
      guid,
      title: `Topic ${i}`,
      creationDate: '2024-01-01T00:00:00Z',
      creationAuthor: 'a@example.com',
      comments: [{ guid, date: '2024-01-01T00:00:00Z', author: 'a@example.com', comment: 'c' }],
      viewpoints: [
        {
          guid,
          perspectiveCamera: {
            cameraViewPoint: { x: i, y: 2, z: 3 },
            cameraDirection: { x: 0, y: 1, z: 0 },
            cameraUpVector: { x: 0, y: 0, z: 1 },
            fieldOfView: 60,
          },
          components: { selection: [{ ifcGuid: '1XbKhGD91DvhOpYZbhzGTI' }] },
          // A 1,200 × 675 JPEG at quality 0.85 of a model view is about 80 kB.
          snapshotData: snapshot(i + 1, 80_000),
        },
      ],
    });
  }
  return project;
}
