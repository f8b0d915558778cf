// The seam between the STEP exporters and the record conversion between IFC schemas. The
// converter lives in its own module (`convertRecords` in record_convert.ts) and registers itself
// here, so the exporters run without it; a conversion asked for while none is registered fails.

import type { StepRecord } from './step_records';

export type StepSchema = 'IFC2X3' | 'IFC4' | 'IFC4X3';

export interface ConvertRequest {
  /** The records in output order; each one's `args` is the text inside its parentheses. */
  records: readonly StepRecord[];
  from: StepSchema;
  to: StepSchema;
  /**
   * The records are a whole model as read, without filters or applied edits, so the converter
   * may also rebuild the structural analysis set-up, which needs every record of it.
   */
  structural?: boolean;
}

export interface ConvertResult {
  /** The converted records in the same order; dropped ones are left out. */
  records: StepRecord[];
  /** What could not be carried over, in the words the user reads. */
  warnings: string[];
}

/**
 * Converts records from one schema to another. Throws an Error whose message begins
 * "Cannot convert" when a record has no counterpart the target can hold.
 */
export type ConvertRecords = (request: ConvertRequest) => ConvertResult;

let registered: ConvertRecords | null = null;

/** Installs the converter (null removes it); returns the removal. */
export function registerRecordConverter(convert: ConvertRecords | null): () => void {
  const before = registered;
  registered = convert;
  return () => {
    registered = before;
  };
}

export function recordConverter(): ConvertRecords | null {
  return registered;
}

/** The text a conversion fails with while no converter is installed. */
export function noConverterText(from: StepSchema, to: StepSchema): string {
  return `Cannot convert records from ${from} to ${to}: no schema converter is installed.`;
}
