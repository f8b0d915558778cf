// The BCF archive benchmark in the browser: a 500-topic archive read the way the saved views
// panel imports it (in a worker, the snapshot URLs built in slices) and written the way it
// exports (in a worker, the URLs decoded in slices) while the page's long tasks are counted,
// beside the same read and write in the page and fflate's bare unzip and zip.

import { unzipSync, zipSync } from 'fflate';
import {
  bcfArchiveFiles,
  readBcfArchive,
  readBcfArchiveAsync,
  writeBcfArchive,
  writeBcfArchiveAsync,
} from '../../src/data/bcf';
import { buildSnapshots, ViewsStore } from '../../src/panels/bcf/views_store';
import { benchProject } from '../../bench/bcf_fixture';

declare global {
  interface Window {
    __bcfBench: () => Promise<Record<string, number>>;
  }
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

/** Runs `work` while the page's long tasks (over 50 ms) are recorded. */
async function watched(work: () => Promise<void>): Promise<{ ms: number; tasks: number[] }> {
  // The task that set the work up is not the work's: let it end before watching.
  await new Promise((r) => setTimeout(r, 50));
  const tasks: number[] = [];
  const observer = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tasks.push(e.duration);
  });
  observer.observe({ type: 'longtask' });
  const t0 = performance.now();
  await work();
  const ms = performance.now() - t0;
  // Entries are delivered after their task: let the last ones arrive.
  await new Promise((r) => setTimeout(r, 100));
  observer.disconnect();
  return { ms, tasks };
}

window.__bcfBench = async () => {
  const project = benchProject();
  const archive = writeBcfArchive(project);
  const files = bcfArchiveFiles(project);
  const out: Record<string, number> = {
    bcf_archive_bytes: archive.length,
    bcf_write_ms: best(() => void writeBcfArchive(project), 1),
    fflate_zip_ms: best(() => void zipSync(files, { level: 6 }), 1),
    bcf_read_ms: best(() => void readBcfArchive(archive)),
    fflate_unzip_ms: best(() => void unzipSync(archive)),
  };
  out.bcf_read_over_unzip = out.bcf_read_ms! / out.fflate_unzip_ms!;
  // Warm the worker's module once, as a second import in a session would find it.
  await readBcfArchiveAsync(archive);
  let views: unknown[] = [];
  const run = await watched(async () => {
    const read = await readBcfArchiveAsync(archive);
    await buildSnapshots(read);
    views = new ViewsStore().viewsFromProject(read);
  });
  out.bcf_import_views = views.length;
  // What keeping the list then costs in one go: its JSON, as local storage or the native
  // document takes it (not part of the import above).
  out.bcf_views_json_ms = best(() => void JSON.stringify({ version: 1, views }), 1);
  out.bcf_import_ms = run.ms;
  out.bcf_import_long_tasks = run.tasks.length;
  out.bcf_import_longest_task_ms = Math.max(0, ...run.tasks);
  const inPage = await watched(async () => void readBcfArchive(archive));
  out.bcf_read_in_page_longest_task_ms = Math.max(0, ...inPage.tasks);
  // Export as the panel does it: views hold their snapshots as data URLs only.
  const urls = readBcfArchive(archive);
  for (const topic of urls.topics.values())
    topic.viewpoints = topic.viewpoints.map(({ snapshotData: _bytes, ...vp }) => ({ ...vp }));
  let written = 0;
  const exported = await watched(async () => {
    written = (await writeBcfArchiveAsync(urls)).length;
  });
  out.bcf_export_bytes = written;
  out.bcf_export_ms = exported.ms;
  out.bcf_export_long_tasks = exported.tasks.length;
  out.bcf_export_longest_task_ms = Math.max(0, ...exported.tasks);
  return out;
};
