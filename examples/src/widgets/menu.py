from PyQt5 import QtWidgets
from PyQt5.QtWidgets import QAction


def make_quit_action(parent):
    action = QtWidgets.QAction("Quit", parent)
    return action
