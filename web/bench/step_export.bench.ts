// What the page's STEP exporter costs on the 20 MB synthetic model: a plain export, an edited
// one (1,000 property edits, 100 deletions), a hide-only one, the clean-up pass after them, the
// IFCZIP deflate, and the heap a plain export leaves held. QUOVIX_BENCH_MODEL sets the model.
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { MutationView } from '../src/data/edit/mutation_view';
import { PropertyValueType } from '../src/data/model_store';
import { attributeLookupFrom } from '../src/data/schema_attributes';
import { MergedExporter } from '../src/data/export/merged_exporter';
import { StepExporter } from '../src/data/export/step_exporter';
import { cleanStepText } from '../src/data/export/step_prune';
import { readStepDocument } from '../src/data/export/step_records';
import { ifcZip } from '../src/data/export/zip_archive';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(1)} ${unit}` : value}`);
}

function time<T>(fn: () => T): [T, number] {
  const t0 = performance.now();
  const out = fn();
  return [out, performance.now() - t0];
}

const heapMb = (): number => process.memoryUsage().heapUsed / (1024 * 1024);

test('page STEP export benchmarks', async () => {
  if (!existsSync(MODEL)) {
    console.log(`step_export_skipped: ${MODEL} is missing`);
    return;
  }
  const text = readFileSync(MODEL, 'utf8');
  report('step_export_source_mb', text.length / (1024 * 1024), 'MB');
  const lookup = await attributeLookupFrom(await import('../src/data/schema/schema_tables'));
  const attributeNames = (type: string, schema: string) => lookup(type, schema);
  const before = heapMb();
  const [plain, plainMs] = time(() =>
    new StepExporter({ text, attributeNames }).export({ timeStamp: '2025-01-01T00:00:00' }),
  );
  report('step_export_plain_ms', plainMs, 'ms');
  report('step_export_plain_out_mb', plain.content.byteLength / (1024 * 1024), 'MB');
  report('step_export_heap_after_plain_mb', heapMb() - before, 'MB');
  const [zipped, zipMs] = time(() => ifcZip('model.ifc', plain.content));
  report('step_export_ifczip_ms', zipMs, 'ms');
  report('step_export_ifczip_mb', zipped.byteLength / (1024 * 1024), 'MB');
  const [, plainCleanMs] = time(() => cleanStepText(new TextDecoder().decode(plain.content)));
  report('step_export_plain_clean_ms', plainCleanMs, 'ms');

  const walls = readStepDocument(text)
    .records.filter((r) => r.type === 'IFCWALL')
    .map((r) => r.id);
  const overlay = new MutationView('m');
  for (let i = 0; i < 1_000; i++)
    overlay.setProperty(
      walls[i % walls.length]!,
      'Pset_WallCommon',
      `Bench${i}`,
      i * 0.5,
      PropertyValueType.Real,
    );
  const deleted = walls.slice(-100);
  const [edited, editedMs] = time(() =>
    new StepExporter({ text, overlay, deleted, attributeNames }).export({}),
  );
  report('step_export_edited_ms', editedMs, 'ms');
  report('step_export_edited_modified', edited.stats.modifiedEntityCount);

  const [hidden, hiddenMs] = time(() =>
    new StepExporter({ text, attributeNames }).export({
      visibleOnly: true,
      hiddenProductIds: walls.slice(0, 100),
    }),
  );
  report('step_export_hide_only_ms', hiddenMs, 'ms');
  const decoded = new TextDecoder().decode(hidden.content);
  const [, cleanMs] = time(() => cleanStepText(decoded));
  report('step_export_clean_ms', cleanMs, 'ms');

  const three = [1, 2, 3].map((n) => ({ name: `m${n}`, source: { text, attributeNames } }));
  const [merged, mergedMs] = time(() => new MergedExporter(three).export({}));
  report('step_export_merged_three_ms', mergedMs, 'ms');
  report('step_export_merged_three_out_mb', merged.content.byteLength / (1024 * 1024), 'MB');
});
