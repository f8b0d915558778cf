// The record converter over the STEP exporters' record shape ({id, type, args}): what the
// exporters call to write a model in another schema. Records the converter adds (a load
// configuration before the action that uses it) come back as records of their own.

import {
  RecordConversionError,
  convertRecords,
  type ConvertRecordsOptions,
} from './record_convert';
import { readRecord, splitRecords } from './record_convert_text';
import { registerRecordConverter, type ConvertRecords } from './convert_api';

export interface ConvertibleRecord {
  id: number;
  /** Upper-case class name. */
  type: string;
  /** The text between the outer parentheses. */
  args: string;
}

export interface RecordConvertRequest {
  /** In output order. */
  records: readonly ConvertibleRecord[];
  from: string;
  to: string;
  /** The export's random source for new GlobalIds. */
  random?: () => number;
  /** "none" for exports that supply no withheld ids (the merged export). */
  withhold?: 'auto' | 'none';
  /** The structural set-up; only for a whole model without filters or applied edits. */
  structural?: boolean;
  /** The first id of records the converter adds. */
  nextId?: number;
}

export interface RecordConvertResult {
  /** In the same order, dropped ones left out, added ones before the record that needs them. */
  records: ConvertibleRecord[];
  warnings: string[];
}

/**
 * Converts exporter records from `from` to `to`. Throws a RecordConversionError whose message
 * begins "Cannot convert" when a record has no counterpart the target can hold.
 */
export function convertStepRecords(request: RecordConvertRequest): RecordConvertResult {
  const options: ConvertRecordsOptions = { source: request.from, target: request.to };
  if (request.random) options.random = request.random;
  if (request.withhold) options.withhold = request.withhold;
  if (request.structural !== undefined) options.structural = request.structural;
  if (request.nextId !== undefined) options.nextId = request.nextId;
  const lines = request.records.map((r) => `#${r.id}=${r.type}(${r.args});`);
  const result = convertRecords(lines, options);
  const records: ConvertibleRecord[] = [];
  // A converted text may hold records the converter added before its own, and a record's
  // arguments keep the line breaks its source file wrapped them at: records end at their ";"
  // outside strings, not at a line break.
  for (const text of result.lines)
    for (const line of splitRecords(text)) {
      const parts = readRecord(line);
      if (!parts)
        throw new RecordConversionError(`Schema conversion wrote an unreadable record: ${line}`);
      records.push({ id: parts.id, type: parts.keyword.toUpperCase(), args: parts.args });
    }
  return { records, warnings: result.warnings };
}

// The exporters reach the converter through the seam; importing this module installs it.
const exporterConverter: ConvertRecords = (request) =>
  convertStepRecords({
    records: request.records,
    from: request.from,
    to: request.to,
    structural: request.structural ?? false,
  });
registerRecordConverter(exporterConverter);
