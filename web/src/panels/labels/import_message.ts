// The one line the preset panels show after an import.

import { t } from '../../translations';

export type PresetImport =
  { ok: true; added: number } | { ok: false; error: 'invalidJson' | 'invalidShape' };

export function presetImportMessage(result: PresetImport): string {
  if (!result.ok) return t('presets.readFailed');
  if (result.added === 0) return t('presets.importNone');
  return `${t('presets.importedCount')} ${result.added}`;
}
