// A BCF archive of 500 topics with snapshot-sized images, read and written, beside fflate's bare
// unzip and zip of the same files: what the package adds on top of the ZIP work. Then what the
// page itself pays when a worker reads the archive: copying the reply in, and making saved views
// of it.
import { unzipSync, zipSync } from 'fflate';
import { test } from 'vitest';
import { countZipRecords } from '../src/data/bcf/limits';
import { parseXmlText } from '../src/data/bcf/xml_reader';
import { replyTransfers, withSnapshots, workerReply } from '../src/data/bcf/off_thread';
import { buildSnapshots, ViewsStore } from '../src/panels/bcf/views_store';
import {
  bcfArchiveFiles,
  imageDataUrl,
  readBcfArchive,
  writeBcfArchive,
  type BcfProject,
} from '../src/data/bcf';
import { benchProject } from './bcf_fixture';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(1)} ${unit}` : value}`);
}

function best(fn: () => void, runs = 3): number {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    min = Math.min(min, performance.now() - t0);
  }
  return min;
}

test('bcf archive benchmarks', async () => {
  const project = benchProject();
  let archive: Uint8Array = new Uint8Array();
  const writeMs = best(() => {
    archive = writeBcfArchive(project);
  });
  const files = bcfArchiveFiles(project);
  const zipMs = best(() => void zipSync(files, { level: 6 }));
  const readMs = best(() => void readBcfArchive(archive));
  const unzipMs = best(() => void unzipSync(archive));
  report('bcf_archive_bytes', archive.length);
  report('bcf_write_ms', writeMs, 'ms');
  report('fflate_zip_ms', zipMs, 'ms');
  report('bcf_write_over_zip', writeMs / zipMs, 'x');
  report('bcf_read_ms', readMs, 'ms');
  report('fflate_unzip_ms', unzipMs, 'ms');
  report('bcf_read_over_unzip', readMs / unzipMs, 'x');
  // Where a read's time goes beyond the unzip: the signature count over the raw bytes, the XML
  // (the package's reader; a DOM parser, jsdom's here, for comparison) and the snapshot data
  // URLs, which a read now builds only when asked.
  report(
    'zip_signature_scan_ms',
    best(() => void countZipRecords(archive)),
    'ms',
  );
  const xml = Object.entries(files).filter(([n]) => /\.(bcf|bcfv)$/.test(n));
  const text = new TextDecoder();
  report(
    'bcf_xml_reader_ms',
    best(() => {
      for (const [, b] of xml) parseXmlText(text.decode(b));
    }),
    'ms',
  );
  const parseMs = best(() => {
    for (const [, b] of xml) new DOMParser().parseFromString(text.decode(b), 'application/xml');
  }, 1);
  report('xml_parse_ms', parseMs, 'ms');
  const snaps = [...project.topics.values()].map((t) => t.viewpoints[0]!.snapshotData!);
  report(
    'snapshot_data_urls_ms',
    best(() => snaps.forEach((b) => imageDataUrl(b)), 1),
    'ms',
  );
  // A worker's reply arrives as a structured copy, its byte arrays moved rather than copied;
  // the page then builds the saved views, their snapshot URLs among them.
  let copyMs = Infinity;
  let reply: BcfProject | null = null;
  for (let i = 0; i < 3; i++) {
    const answer = workerReply({ kind: 'read', bytes: archive });
    if (!answer.ok || !('project' in answer)) throw new Error('read failed');
    const t0 = performance.now();
    reply = structuredClone(answer.project, { transfer: replyTransfers(answer.project) });
    copyMs = Math.min(copyMs, performance.now() - t0);
  }
  report('bcf_reply_copy_ms', copyMs, 'ms');
  withSnapshots(reply!);
  const t0 = performance.now();
  const longest = await buildSnapshots(reply!);
  report('bcf_import_snapshot_urls_ms', performance.now() - t0, 'ms');
  report('bcf_import_longest_slice_ms', longest, 'ms');
  const t1 = performance.now();
  const views = new ViewsStore().viewsFromProject(reply!);
  report('bcf_views_from_reply_ms', performance.now() - t1, 'ms');
  report('bcf_views', views.length);
});
