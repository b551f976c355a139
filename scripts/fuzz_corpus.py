"""What the components' fuzz/make_corpus.py scripts share: writing a seed file
under a component's corpus folder and reading a file back."""
import os


def corpus_writer(fuzz_folder):
    """write(target, name, data): data (bytes, or text written as UTF-8) in <fuzz_folder>/corpus/<target>/<name>."""
    def write(target, name, data):
        folder = os.path.join(fuzz_folder, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return write


def read(path, limit=None):
    with open(path, "rb") as f:
        return f.read(limit) if limit else f.read()
