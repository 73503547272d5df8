import { Pencil, Save } from "lucide-react";
import { useEffect, useState } from "react";
import { teamStore } from "../../stores";
import type { BoardContext } from "./pageTypes";

export function GoalSection({ project, board, locked, pageAction }: BoardContext) {
  const [goalText, setGoalText] = useState(board.goal);
  const [edited, setEdited] = useState(false);
  const [open, setOpen] = useState(false);

  // Until the user types, the editor follows what the leader and the board say.
  useEffect(() => {
    if (!edited) setGoalText(board.goal);
  }, [board.goal, edited]);

  const counted = board.tasks.filter((t) => t.status !== "cancelled");
  const done = counted.filter((t) => t.status === "done").length;

  const save = async () => {
    if (await pageAction(() => teamStore.getState().saveGoal(project.id, goalText))) {
      setEdited(false);
      setOpen(false);
    }
  };
  const cancel = () => {
    setGoalText(board.goal);
    setEdited(false);
    setOpen(false);
  };

  return (
    <section className="ws-goal" aria-labelledby="ws-goal-heading">
      <header className="ws-section-head">
        <h3 id="ws-goal-heading">Project goal</h3>
        <button
          type="button"
          className="ws-icon-button"
          aria-label="Edit project goal"
          title="Edit project goal"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          <Pencil size={12} aria-hidden="true" />
        </button>
      </header>
      <p className={board.goal === "" ? "ws-muted" : "ws-goal-text selectable"}>
        {board.goal === "" ? "Give the leader a goal to get started." : board.goal}
      </p>
      <div className="ws-goal-progress">
        <span>
          {done}/{counted.length} done
        </span>
        <progress aria-label="Task completion" value={done} max={counted.length || 1} />
      </div>
      {open && (
        <div className="ws-goal-editor">
          <label>
            <span>Edit goal</span>
            <textarea
              aria-label="Project goal"
              maxLength={16000}
              value={goalText}
              onChange={(event) => {
                setGoalText(event.target.value);
                setEdited(true);
              }}
            />
          </label>
          <div className="ws-form-actions">
            <button type="button" className="ws-button ws-button-primary" disabled={locked || !edited} onClick={() => void save()}>
              <Save size={12} aria-hidden="true" /> Save goal
            </button>
            <button type="button" className="ws-button" onClick={cancel}>
              Cancel
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
