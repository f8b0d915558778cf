// How many process workers mesh one file: as many as the processors allow for the file's size,
// no more than the memory holds (the page's copy of the bytes plus one engine copy per worker),
// no more than there are jobs, and between 1 and 8.

export type WorkerCountReason = 'cores' | 'memory' | 'jobs' | 'max' | 'min';

export interface WorkerCountInput {
  fileBytes: number;
  /** Logical processors (`navigator.hardwareConcurrency`); 2 when unknown. */
  processors?: number;
  /** GiB (`navigator.deviceMemory`); 8 when unknown. */
  deviceMemoryGiB?: number;
}

export interface WorkerCount {
  count: number;
  reason: WorkerCountReason;
  /** The bounds the count is the smallest of. */
  byCores: number;
  byMemory: number;
  byJobs: number;
}

export const MIN_WORKERS = 1;
export const MAX_WORKERS = 8;
const MIB = 1024 * 1024;

function byCores(fileMiB: number, processors: number, memoryGiB: number): number {
  if (fileMiB >= 8 && fileMiB <= 24 && processors >= 10)
    return Math.min(MAX_WORKERS, processors - 2);
  const large = fileMiB > 512;
  if (processors >= 16 && memoryGiB >= 16)
    return large ? 4 : Math.min(MAX_WORKERS, Math.floor(processors / 2));
  if (processors >= 12 && memoryGiB >= 8) return large ? 4 : 5;
  if (processors >= 10 && memoryGiB >= 8) return large ? 3 : 4;
  if (processors >= 8 && memoryGiB >= 8) return large ? 2 : 3;
  return Math.max(1, Math.min(2, Math.floor(processors / 2)));
}

function byMemory(fileMiB: number, memoryGiB: number): number {
  const budget = memoryGiB * 1024;
  const reserve = Math.max(1024, budget * 0.25);
  const perWorker = Math.max(64, 1.5 * fileMiB);
  const workers = Math.floor((budget - reserve - 2.5 * fileMiB) / perWorker);
  return workers > 0 ? workers : 1;
}

export function computeWorkerCount(input: WorkerCountInput): WorkerCount {
  const fileMiB = input.fileBytes / MIB;
  const processors = input.processors && input.processors > 0 ? Math.floor(input.processors) : 2;
  let memoryGiB = input.deviceMemoryGiB && input.deviceMemoryGiB > 0 ? input.deviceMemoryGiB : 8;
  // Browsers round the device memory down (and cap it); a machine with this many processors
  // has more than they report.
  if (processors >= 10) memoryGiB = Math.max(memoryGiB, 16);

  const cores = byCores(fileMiB, processors, memoryGiB);
  const memory = byMemory(fileMiB, memoryGiB);
  const jobs = Math.ceil(fileMiB * 100);
  const bounds: [WorkerCountReason, number][] = [
    ['cores', cores],
    ['memory', memory],
    ['jobs', jobs],
    ['max', MAX_WORKERS],
  ];
  let [reason, count] = bounds[0]!;
  for (const [name, value] of bounds) {
    if (value < count) {
      reason = name;
      count = value;
    }
  }
  if (count < MIN_WORKERS) {
    reason = 'min';
    count = MIN_WORKERS;
  }
  return { count, reason, byCores: cores, byMemory: memory, byJobs: jobs };
}
