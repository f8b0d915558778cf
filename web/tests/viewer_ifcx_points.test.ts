// Point-cloud payloads of IFCX nodes: the three encodings, their placement into the page's Y-up
// frame with an f64 origin, and their failures.
import { describe, expect, test } from 'vitest';
import { prepareIfcx } from '../src/viewer/ifcx/load';
import { decodeIfcxPointClouds, type PointNode } from '../src/viewer/ifcx/point_payloads';

const HEADER = { ifcxVersion: 'ifcx_alpha' };
const file = (data: unknown[]) =>
  new TextEncoder().encode(JSON.stringify({ header: HEADER, data }));
const IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];

const node = (attributes: Record<string, unknown>, world = IDENTITY): PointNode => ({
  path: 'scan',
  expressId: 7,
  ifcType: 'IfcGeographicElement',
  world,
  attributes: new Map(Object.entries(attributes)),
});

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const f32b64 = (values: number[]) => b64(new Uint8Array(new Float32Array(values).buffer));
const text = (s: string) => new TextEncoder().encode(s);

function pcd(data: 'ascii' | 'binary', points: number, body: Uint8Array | string): string {
  const header =
    'VERSION .7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n' +
    `WIDTH ${points}\nHEIGHT 1\nPOINTS ${points}\nDATA ${data}\n`;
  const head = text(header);
  const tail = typeof body === 'string' ? text(body) : body;
  const all = new Uint8Array(head.length + tail.length);
  all.set(head);
  all.set(tail, head.length);
  return b64(all);
}

describe('IFCX point payloads', () => {
  test.each<[string, Record<string, unknown>, number[], number[] | undefined]>([
    [
      'points::array keeps double precision',
      {
        'points::array': {
          positions: [
            [480000.0012, 5000.25, 12.5],
            [480001.0012, 5000.25, 12.5],
          ],
          colors: [
            [1, 0, 0],
            [0, 0.5, 2],
          ],
        },
      },
      [480000.0012, 12.5, -5000.25, 480001.0012, 12.5, -5000.25],
      [1, 0, 0, 0, 0.5, 1],
    ],
    [
      'points::base64 reads little-endian f32 triples',
      { 'points::base64': { positions: f32b64([1, 2, 3, 4, 5, 6]) } },
      [1, 3, -2, 4, 6, -5],
      undefined,
    ],
    [
      'pcd::base64 reads an embedded PCD file',
      { 'pcd::base64': pcd('ascii', 2, '1 2 3\n4 5 6\n') },
      [1, 3, -2, 4, 6, -5],
      undefined,
    ],
    [
      'pcd::base64 comes first when several are present',
      {
        'points::array': { positions: [[9, 9, 9]] },
        'pcd::base64': pcd('binary', 1, new Uint8Array(new Float32Array([1, 2, 3]).buffer)),
      },
      [1, 3, -2],
      undefined,
    ],
  ])('%s', async (_, attributes, world, colors) => {
    const [cloud] = await decodeIfcxPointClouds([node(attributes)]);
    expect(cloud!.expressId).toBe(7);
    expect(cloud!.pointCount).toBe(world.length / 3);
    // Positions are relative to the first point, which the f64 origin holds.
    const back = [...cloud!.positions].map((v, i) => v + cloud!.origin[i % 3]!);
    back.forEach((v, i) => expect(Math.abs(v - world[i]!)).toBeLessThan(1e-6));
    expect(cloud!.origin).toEqual(world.slice(0, 3));
    expect(cloud!.colors ? [...cloud!.colors] : undefined).toEqual(colors);
  });

  test('the node placement moves the points before the turn to Y up', async () => {
    const world = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 200, 3, 1];
    const [cloud] = await decodeIfcxPointClouds([
      node({ 'points::array': { positions: [[1, 1, 1]] } }, world),
    ]);
    expect(cloud!.origin).toEqual([101, 4, -201]);
    expect(cloud!.bbox).toEqual({ min: [101, 4, -201], max: [101, 4, -201] });
  });

  test.each<[string, Record<string, unknown>, string]>([
    [
      'a PCD body shorter than its points',
      { 'pcd::base64': pcd('binary', 3, new Uint8Array(20)) },
      'PCD: declared 3 points need at least 36 body bytes but only 20 are available',
    ],
    ['an empty point list', { 'points::array': { positions: [] } }, 'points::array: '],
    [
      'colours of another length',
      { 'points::array': { positions: [[0, 0, 0]], colors: [] } },
      'points::array: ',
    ],
    [
      'a partial float triple',
      { 'points::base64': { positions: f32b64([1, 2]) } },
      'points::base64: ',
    ],
    ['text that is not base64', { 'points::base64': { positions: '@@@' } }, 'points::base64: '],
  ])('%s fails with its text', async (_, attributes, message) => {
    await expect(decodeIfcxPointClouds([node(attributes)])).rejects.toThrow(message);
  });

  test('a file with only a point cloud opens, its node handed over with its placement', () => {
    const result = prepareIfcx([
      {
        name: 'scan.ifcx',
        buffer: file([
          {
            path: 'scan',
            attributes: {
              'points::array': { positions: [[0, 0, 0]] },
              'usd::xformop': {
                transform: [
                  [1, 0, 0, 0],
                  [0, 1, 0, 0],
                  [0, 0, 1, 0],
                  [5, 0, 0, 1],
                ],
              },
            },
          },
        ]),
        enabled: true,
      },
    ]);
    if (!result.ok) throw new Error('composition failed');
    const [n] = result.value.pointNodes;
    expect(n!.ifcType).toBe('IfcGeographicElement');
    expect(n!.expressId).toBe(result.value.data.model.pathToId.get('scan'));
    expect(n!.world.slice(12, 15)).toEqual([5, 0, 0]);
  });
});
