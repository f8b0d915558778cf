// The viewer settings ("settings" role, also inside the settings surface).

import { PendingPanel } from '../pending/PendingPanel';

export function SettingsPanel() {
  return <PendingPanel titleKey="settings.title" />;
}
