"""report.png: one bar per figure as a fraction of its goal, the goal line at 1, raw figures as
labels. Needs python3-matplotlib (scripts/setup.sh installs it); without it the report says so."""


def draw(figures, path):
    """Returns None when drawn, else the reason it was not."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return "python3-matplotlib is not installed (bash scripts/setup.sh --bench installs it)"
    names = [f.name for f in figures]
    scores = [f.score or 0 for f in figures]
    colours = ["#3a7d44" if s >= 1 else ("#c0392b" if f.result else "#9e9e9e") for f, s in zip(figures, scores)]
    fig, ax = plt.subplots(figsize=(11, 0.55 * len(figures) + 1.5))
    y = range(len(figures))
    ax.barh(y, scores, color=colours)
    ax.axvline(1.0, color="black", linewidth=1)
    top = max(scores + [1.0]) * 1.45
    for i, f in enumerate(figures):
        label = f"{f.result.text} (goal {f.goal_text})" if f.result else "not measured"
        ax.text(scores[i] + top * 0.01, i, label, va="center", fontsize=8)
    ax.set_yticks(list(y))
    ax.set_yticklabels(names, fontsize=9)
    ax.invert_yaxis()
    ax.set_xlim(0, top)
    ax.set_xlabel("measured as a fraction of the goal (1 = goal met; for upper limits, goal / measured)")
    ax.set_title("TARV benchmark figures, each beside its baseline in the same run")
    fig.tight_layout()
    fig.savefig(path, dpi=120)
    plt.close(fig)
    return None
