"""The one way a step of tarv-e2e stops: a single line naming the file and the problem."""


class Failure(Exception):
    """Raised with the complete message line; tarv-e2e prints it and exits with status 1."""


def file_problem(path, problem):
    return Failure(f"{path}: {problem}")
