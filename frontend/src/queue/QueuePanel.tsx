// The frame mounts this in its fixed place: both queues, their trigger, the window's progress bar, and the
// routing of opened files.
import {
  Button,
  Caption1,
  ProgressBar,
  Text,
  makeStyles,
  mergeClasses,
  tokens,
} from "@fluentui/react-components";
import {
  Delete20Regular,
  Dismiss24Regular,
  Edit20Regular,
  Play24Regular,
  Stop24Regular,
  TaskListLtrRegular,
} from "@fluentui/react-icons";
import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { useRouter } from "../frame/router";
import { isTopLevelRoute } from "../frame/routes";
import { showErrorToast, useAppToast } from "../frame/toast";
import { useIsNarrow } from "../frame/useIsNarrow";
import { useI18n } from "../i18n";
import { type QueueView, useDownloadQueue, useInstallQueue } from "./hooks";
import { ModifyWatchfaceIdDialog } from "./ModifyWatchfaceIdDialog";
import { InstallKind, type QueueTask, displayName, overallPercent } from "./queue";
import { installQueue, listenOpenFile, modifyWatchfaceId } from "./tasks";

const useStyles = makeStyles({
  pcTrigger: {
    position: "fixed",
    left: "14px",
    bottom: "14px",
    width: "52px",
    height: "52px",
    borderRadius: tokens.borderRadiusXLarge,
    overflow: "hidden",
    zIndex: 1000,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    backgroundColor: tokens.colorNeutralBackground1,
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    cursor: "pointer",
    padding: 0,
  },
  fill: {
    position: "absolute",
    left: 0,
    bottom: 0,
    width: "100%",
    backgroundColor: tokens.colorBrandBackground2,
    transition: "height 0.3s ease",
  },
  triggerLabel: { position: "relative", fontSize: "11px" },
  badge: {
    position: "fixed",
    left: "56px",
    bottom: "56px",
    minWidth: "18px",
    height: "18px",
    borderRadius: "9px",
    backgroundColor: tokens.colorPaletteRedBackground3,
    color: "white",
    fontSize: "11px",
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    zIndex: 1001,
    pointerEvents: "none",
  },
  mobileTrigger: {
    position: "fixed",
    left: "8px",
    right: "8px",
    height: "48px",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackground1,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    zIndex: 1000,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    overflow: "hidden",
    cursor: "pointer",
  },
  mobileBar: { position: "absolute", left: 0, right: 0, bottom: 0 },
  window: {
    position: "fixed",
    left: "78px",
    bottom: "6px",
    width: "400px",
    maxHeight: "min(600px, 70vh)",
    zIndex: 999,
    display: "flex",
    flexDirection: "column",
    borderRadius: tokens.borderRadiusXLarge,
    backgroundColor: tokens.colorNeutralBackgroundAlpha2,
    backdropFilter: "blur(20px)",
    boxShadow: tokens.shadow28,
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    overflow: "hidden",
  },
  sheet: {
    left: "8px",
    right: "8px",
    width: "auto",
    bottom: "8px",
    minHeight: "250px",
    maxHeight: "85vh",
  },
  head: { display: "flex", alignItems: "center", justifyContent: "space-between", padding: "10px 12px" },
  body: { overflowY: "auto", padding: "0 12px 12px" },
  sectionHead: { display: "flex", alignItems: "center", justifyContent: "space-between", margin: "8px 0 4px" },
  card: {
    display: "flex",
    flexDirection: "column",
    gap: "4px",
    padding: "8px 10px",
    marginBottom: "6px",
    borderRadius: tokens.borderRadiusLarge,
    backgroundColor: tokens.colorNeutralBackground1,
  },
  cardRow: { display: "flex", alignItems: "center", gap: "8px" },
  cardText: { display: "flex", flexDirection: "column", flexGrow: 1, minWidth: 0 },
  name: { maxWidth: "200px", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
  desc: { maxHeight: "36px", overflowY: "auto", opacity: 0.75 },
  success: { color: tokens.colorPaletteGreenForeground1 },
  error: { color: tokens.colorPaletteRedForeground1 },
});

function TaskCard({ task, wide, onEdit, onRemove }: { task: QueueTask; wide: boolean; onEdit: () => void; onRemove: () => void }) {
  const styles = useStyles();
  const { t } = useI18n();
  const { status, progress, progressDesc } = task.payload;
  // An id edit only while the task still waits its turn: a running or finished one has been sent.
  const editable = task.type === InstallKind.WatchFace && (status === "pending" || status === "error");
  return (
    <div className={styles.card} data-testid="task-card" data-status={status}>
      <div className={styles.cardRow}>
        {task.icon?.()}
        <div className={styles.cardText}>
          <Text weight="semibold" className={styles.name}>
            {task.name || task.id}
          </Text>
          <Caption1 className={styles.desc}>{t(task.description || task.id)}</Caption1>
        </div>
        {wide && editable && (
          <Button appearance="subtle" size="small" icon={<Edit20Regular />} aria-label={t("modifyWatchfaceDialog.title")} onClick={onEdit} />
        )}
        {wide && <Button appearance="subtle" size="small" icon={<Delete20Regular />} aria-label="Remove" onClick={onRemove} />}
      </div>
      {status !== "pending" && (
        <>
          <ProgressBar value={progress} max={1} color={status === "error" ? "error" : status === "success" ? "success" : "brand"} />
          <Caption1
            data-testid="task-progress"
            className={mergeClasses(status === "success" && styles.success, status === "error" && styles.error)}
          >
            {(progress * 100).toFixed(2) + "% " + (progressDesc ?? "")}
          </Caption1>
        </>
      )}
    </div>
  );
}

function Section({ title, queue, wide, onEdit }: { title: string; queue: QueueView; wide: boolean; onEdit: (task: QueueTask) => void }) {
  const styles = useStyles();
  const { t } = useI18n();
  const running = queue.status === "running";
  return (
    <section aria-label={t(title)}>
      <div className={styles.sectionHead}>
        <Text weight="semibold">{t(title)}</Text>
        <Button
          appearance="subtle"
          icon={running ? <Stop24Regular /> : <Play24Regular />}
          aria-label={running ? "Stop" : "Start"}
          disabled={queue.status === "stopping"}
          onClick={() => (running ? queue.stop() : void queue.start())}
        />
      </div>
      {queue.items.length === 0 ? (
        <Caption1>{t("queue.noTasks")}</Caption1>
      ) : (
        queue.items.map((task) => (
          <TaskCard key={task.id} task={task} wide={wide} onEdit={() => onEdit(task)} onRemove={() => queue.remove(task.id)} />
        ))
      )}
    </section>
  );
}

/** Files handed over by "open_file"; a file that is none of ours gets a notice. */
function useOpenFileRouting() {
  const { t } = useI18n();
  const dispatch = useAppToast();
  const texts = useRef({ t, dispatch });
  texts.current = { t, dispatch };
  useEffect(
    () =>
      listenOpenFile((path) => {
        const { t, dispatch } = texts.current;
        showErrorToast(dispatch, t("queue.unsupportedFile") + displayName(path));
      }),
    [],
  );
}

export function QueuePanel() {
  const styles = useStyles();
  const { t } = useI18n();
  const narrow = useIsNarrow();
  const router = useRouter();
  const downloads = useDownloadQueue();
  const installs = useInstallQueue();
  const [mounted, setMounted] = useState(false);
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<QueueTask | null>(null);
  useOpenFileRouting();
  useEffect(() => setMounted(true), []);

  const count = downloads.items.length + installs.items.length;
  const busy = downloads.status !== "pending" || installs.status !== "pending";
  const percent = overallPercent([downloads, installs]);

  useEffect(() => {
    if (count === 0) setOpen(false);
  }, [count]);

  const rounded = Math.round(percent);
  // Sent on changes only: at start the bar is already off.
  const shownBar = useRef({ busy: false, rounded: 0 });
  useEffect(() => {
    if (shownBar.current.busy === busy && shownBar.current.rounded === rounded) return;
    shownBar.current = { busy, rounded };
    invoke("plugin:window|set_progress_bar", { status: busy ? "normal" : "none", progress: rounded }).catch(() => {});
  }, [rounded, busy]);

  if (!mounted || count === 0) return null;

  const toggle = () => setOpen((o) => !o);
  const topLevel = isTopLevelRoute(router.pathname);
  return (
    <>
      {narrow ? (
        !open && (
          <button
            type="button"
            className={styles.mobileTrigger}
            style={{ bottom: `calc(${topLevel ? 64 : 8}px + var(--safe-area-inset-bottom, 0px))` }}
            onClick={toggle}
            aria-label={t("queue.title")}
          >
            <Text>{count > 0 ? `${t("queue.viewTasks")} (${count})` : t("queue.taskQueue")}</Text>
            {busy && <ProgressBar className={styles.mobileBar} value={percent / 100} max={1} thickness="medium" />}
          </button>
        )
      ) : (
        <>
          <button type="button" className={styles.pcTrigger} onClick={toggle} aria-label={t("queue.title")} data-testid="queue-trigger">
            {busy && <div className={styles.fill} style={{ height: `${percent}%` }} />}
            {open ? <Dismiss24Regular style={{ position: "relative" }} /> : <TaskListLtrRegular style={{ position: "relative", fontSize: 22 }} />}
            <span className={styles.triggerLabel}>{busy ? `${percent.toFixed(0)}%` : t("queue.titleShort")}</span>
          </button>
          {!open && <span className={styles.badge} data-testid="queue-badge">{count}</span>}
        </>
      )}
      {open && (
        <div role="dialog" aria-label={t("queue.title")} className={mergeClasses(styles.window, narrow && styles.sheet)}>
          <div className={styles.head}>
            <Text weight="semibold" size={400}>
              {t("queue.title")}
            </Text>
            <Button appearance="subtle" icon={<Dismiss24Regular />} aria-label="Close" onClick={() => setOpen(false)} />
          </div>
          <div className={styles.body}>
            <Section title="queue.downloadQueue" queue={downloads} wide={!narrow} onEdit={setEditing} />
            <Section title="queue.installQueue" queue={installs} wide={!narrow} onEdit={setEditing} />
          </div>
        </div>
      )}
      {editing && (
      <ModifyWatchfaceIdDialog
        key={editing.id}
        open
        onClose={() => setEditing(null)}
        onModify={(newId) => {
          const task = editing && installQueue.get(editing.id);
          if (task) void modifyWatchfaceId(task.id, task.payload.url, newId);
        }}
      />
      )}
    </>
  );
}
