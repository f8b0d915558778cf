// Shared by the CRS, georeference and context-map tests: the IFC 4.3 georeferencing samples, a
// fake outside service on 127.0.0.1 and a ground distance.

import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { existsSync } from 'node:fs';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { REAL_MODELS, sampleRecords, type SampleRecords } from '../house_fixture';

/** Beside the real models; QUOVIX_SHARED_DIR points elsewhere for a checkout without ../shared. */
export const GEO_SAMPLES = process.env.QUOVIX_SHARED_DIR
  ? resolve(process.env.QUOVIX_SHARED_DIR, 'ifc/samples-ifc4x3')
  : resolve(REAL_MODELS, '../samples-ifc4x3');
export const haveGeoSamples = existsSync(`${GEO_SAMPLES}/geographic-referencing-utm.ifc`);

export function geoSample(kind: 'utm' | 'gk' | 'rigid-operation'): SampleRecords {
  const path = `${GEO_SAMPLES}/geographic-referencing-${kind}.ifc`;
  return sampleRecords(path);
}

/** Metres between two WGS84 points (a sphere is plenty at these distances). */
export function groundDistance(a: { lat: number; lon: number }, b: { lat: number; lon: number }) {
  const r = 6_371_008.8;
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad * Math.cos(((a.lat + b.lat) / 2) * rad);
  return r * Math.hypot(dLat, dLon);
}

export interface FakeService {
  url: string;
  /** Paths asked, in order. */
  hits: string[];
  close(): Promise<void>;
}

/** A local HTTP server answering each request with `answer(path)` (null → 404). */
export async function fakeService(
  answer: (path: string) => { body: string | Uint8Array; type?: string } | null,
): Promise<FakeService> {
  const hits: string[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    const path = req.url ?? '/';
    hits.push(path);
    let a: ReturnType<typeof answer>;
    try {
      a = answer(path);
    } catch (err) {
      res.statusCode = 500;
      res.end(String(err));
      return;
    }
    res.setHeader('access-control-allow-origin', '*');
    if (!a) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader('content-type', a.type ?? 'text/plain');
    res.end(a.body);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    hits,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
