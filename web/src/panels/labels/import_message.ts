// The one line the preset panels show after an import.

import type { PresetImport } from '../../data/preset_files';
import { t } from '../../translations';

export type { PresetImport };

export function presetImportMessage(result: PresetImport): string {
  if (!result.ok) return t('presets.readFailed');
  if (result.added === 0) return t('presets.importNone');
  return `${t('presets.importedCount')} ${result.added}`;
}
