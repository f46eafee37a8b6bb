import sys
from PyQt5.QtWidgets import QApplication, QLabel
from PyQt5.QtCore import Qt

app = QApplication(sys.argv)
label = QLabel("Hello")
label.setAlignment(Qt.AlignCenter)
label.show()
sys.exit(app.exec_())
