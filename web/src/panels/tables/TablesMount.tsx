// The tables panel as a view of its own page: it keeps the applied table in step with the scope
// and shares the configuration with the other view for as long as it is shown.

import { useEffect } from 'preact/hooks';
import { TablesPanel, type TablesPanelProps } from './TablesPanel';
import { startTables, startTablesSync } from './state';

export function TablesMount(props: TablesPanelProps) {
  useEffect(() => {
    const stopSync = startTablesSync();
    const stop = startTables();
    return () => {
      stop();
      stopSync();
    };
  }, []);
  return <TablesPanel {...props} />;
}
